// instrument/phases.cpp: the instrument's phases handed to the run frame: the save step,
// with the results of all ranks, the end of the run, the information text.
#include <cstdio>
#include <cstring>
#include <vector>

#include "instrument/blocks.h"
#include "instrument/checkpoint.h"
#include "instrument/components.h"
#include "instrument/instrument.h"
#include "instrument/parameters.h"
#include "instrument/results_io.h"
#include "output/datafile.h"
#include "output/nexus.h"
#include "output/siminfo.h"
#include "runtime/messages.h"
#include "runtime/phases.h"
#include "runtime/ranks.h"
#include "runtime/run.h"

namespace ondrix::instrument {

namespace {

// Under several ranks, while one lives: every rank's results added along the reduction
// tree (runtime/ranks.h), so that the leader's hold the sum of all and no process more
// than its own, one other's and their sum; at the end of an interim save each rank's are
// its own again. `final`: the end of the run, whose reports print the totals, so the
// leader keeps the sum. The checkpoint takes each rank's own results as they were.
class AllRanks {
 public:
  AllRanks(Results& res, bool final) : res_(res), final_(final) {
    if (ondrix::runtime::rank_count() == 1) return;
    pack_results(res, own_);
    ondrix::runtime::reduce_along_tree(
        [this](std::vector<unsigned char>& out) {
          if (added_)
            pack_results(res_, out);
          else
            out = own_;
        },
        [this](int from, const unsigned char* data, std::size_t size) {
          if (!unpack_results(res_, data, size, Merge::add))
            fatal(1, stderr,
                  "Error: the results of rank %d do not fit this instrument (save_run)\n", from);
          added_ = true;
        });
  }
  ~AllRanks() {
    if (added_ && !final_) unpack_results(res_, own_.data(), own_.size(), Merge::replace);
  }
  AllRanks(const AllRanks&) = delete;
  AllRanks& operator=(const AllRanks&) = delete;

  // This rank's own results, packed before any other's were added; null with one rank.
  const std::vector<unsigned char>* own() const { return own_.empty() ? nullptr : &own_; }

 private:
  Results& res_;
  const bool final_;
  std::vector<unsigned char> own_;
  bool added_ = false;
};

void write_save(std::FILE* file) {
  if (file == nullptr) zqsiminfo_init(nullptr);
  ondrix::output::nexus_begin_save();
  const InstrumentConfig& cfg = config();
  Results& res = results();
  zqsig_message = label_save(ID_a1);
  std::printf("\nSave [%s]\n", zqinstrument_name);
  if (cfg.a1.profile[0] != '\0') {
    char filename[256];
    std::strncpy(filename, cfg.a1.profile, sizeof filename - 1);
    filename[sizeof filename - 1] = '\0';
    zqdetector_out_1D("Intensity profiler", "Component index [1]", "Intensity", "prof", 1, 21,
                      ZQ_NUM_COMP, &res.zqNCounter[ID_a1], &res.zqPCounter[ID_a1],
                      &res.zqP2Counter[ID_a1], filename, instance_name(ID_a1),
                      cfg.place[ID_a1].posa);
  }
  save_monitors();
  ondrix::output::nexus_end_save();
  if (file == nullptr) zqsiminfo_close();
}

}  // namespace

void save_run(std::FILE* file) {
  using ondrix::runtime::leader;
  using ondrix::runtime::RankCommand;
  if (ondrix::runtime::rank_count() > 1) {
    // The others, waiting between two rounds, take part; after the save command the
    // leader says what it asks (a checkpoint alone comes the same way).
    if (leader()) ondrix::runtime::send_command(RankCommand::save);
    const auto kind = static_cast<SaveKind>(
        ondrix::runtime::broadcast_value(static_cast<uint32_t>(SaveKind::save)));
    if (kind == SaveKind::checkpoint) {
      write_checkpoint(false);
      return;
    }
  }
  const AllRanks all(results(), false);
  if (leader()) write_save(file);
  // After the data files, so that it records them complete.
  write_checkpoint(file != nullptr, all.own());
}

void finally_run() {
  using ondrix::runtime::leader;
  using ondrix::runtime::RankCommand;
  if (leader()) ondrix::runtime::send_command(RankCommand::final);
  const AllRanks all(results(), true);
  if (leader()) {
    begin_final_save();
    zqsiminfo_init(nullptr);
    write_save(zqrun().zqsiminfo_file);
  }
  write_checkpoint(true, all.own());
  if (!leader()) return;
  finally_instances();
  zqsiminfo_close();
}

namespace {

void print_info() {
  std::printf("begin instrument: %s\n", zqinstrument_name);
  zqinfo_out("  ", stdout);
  std::printf("end instrument\n");
  std::printf("begin simulation: %s\n", zqrun().zqdirname ? zqrun().zqdirname : ".");
  if (!zqrun().zqdisable_output_files) zqruninfo_out("  ", stdout);
  std::printf("end simulation\n");
}

void open_description() {
  // A run that cannot be made ends here, before its first file.
  refuse_impossible_set_up();
  zqrun().zqsiminfo_file = zqsiminfo_init(nullptr);
}

}  // namespace

ondrix::runtime::InstrumentPhases phases() {
  return {bound_run().parameter_rows,
          PARAMETER_COUNT,
          print_info,
          open_description,
          zqinit,
          zqraytrace,
          save_run,
          finally_run,
          new_tracer,
          new_block,
          commit_block,
          block_committed,
          resume_settings,
          resume_results,
          first_checkpoint};
}

}  // namespace ondrix::instrument
