// instrument/checkpoint.h: checkpoints of parallel runs, and the resume of a stopped run
// from its checkpoint.
//
// A parallel run's future is fixed by its seed and the blocks it has committed, so a
// run that stopped (a signal, a time limit, a crash) can go on exactly where its last
// checkpoint was written. The checkpoint "ondrix.checkpoint" in the output directory
// holds the results so far at full precision, the committed blocks, the settings, the
// data file names and the sizes of the run's files; it is replaced whole (temporary
// file, fsync, rename), so a kill at any moment leaves the previous one intact.
//
// Under several ranks it is a manifest: each rank's share (its results) is a file of its
// own, "ondrix.checkpoint.<g>.<rank>", written by that rank in parallel (by the leader
// when not every rank sees the output directory), and the manifest names the
// generation g (0 or 1, alternating) and each share's size and checksum. A new
// generation's shares overwrite those of the one before the last, and only once all are
// on the disk does the leader rename the new manifest into place.
#ifndef ONDRIX_INSTRUMENT_CHECKPOINT_H
#define ONDRIX_INSTRUMENT_CHECKPOINT_H

#include <cstdint>
#include <string>
#include <vector>

namespace ondrix::instrument {

inline constexpr const char* CHECKPOINT_FILE = "ondrix.checkpoint";
// Version of the file layout; a checkpoint of another version is refused. Version 1, one
// file with every share and no generations, is still read.
inline constexpr uint32_t CHECKPOINT_VERSION = 2;

// What a checkpoint holds.
struct Checkpoint {
  struct Parameter {
    std::string name;
    int32_t type = 0;  // 0 double, 1 int, 2 string
    double number = 0;
    int32_t integer = 0;
    bool has_text = false;  // a string parameter that is not null
    std::string text;
  };
  struct DataName {
    int32_t id = 0;  // instance
    std::string file_name;
  };
  struct File {
    std::string name;   // in the output directory
    uint64_t size = 0;  // bytes when the checkpoint was written
  };
  // What one rank (process under MPI) has done: the blocks it committed and its results.
  struct Share {
    uint64_t committed = 0;
    bool in_file = true;  // results held in the checkpoint file itself (one rank)
    uint64_t size = 0, checksum = 0;
    std::vector<unsigned char> results;  // pack_results
  };
  int64_t seed = 0;
  uint64_t ncount = 0;
  uint64_t block_rays = 0;
  int32_t threads = 0;  // as --threads asked
  double checkpoint_minutes = 0;
  bool gravitation = false, no_output_files = false;
  bool finished = false;          // every ray traced
  bool description_open = false;  // the description file was open, its head written
  std::string format;
  int64_t start_date = 0;  // zqstartdate
  int64_t written_at = 0;  // seconds since the epoch
  std::vector<Parameter> parameters;
  std::vector<DataName> data_names;
  std::vector<File> files;    // the run's output files
  uint64_t generation = 0;    // checkpoints written by the run; the shares' slot is g % 2
  std::vector<Share> shares;  // by rank; one without MPI
};

// The file of rank `r`'s share of generation `generation`, in the output directory.
std::string share_file_name(uint64_t generation, int r);

// The whole file: magic, version, payload length, payload, checksum.
std::vector<unsigned char> encode_checkpoint(const Checkpoint& c);
// Reads a file's bytes. Returns "" and fills `c`, or why the bytes are refused ("not a
// checkpoint", "format version N", "truncated", "checksum mismatch").
std::string decode_checkpoint(const std::vector<unsigned char>& bytes, Checkpoint& c);

// Writes the checkpoint of the run as it stands, in a parallel run (nothing otherwise).
// `final_save`: written by the final save, after which the description file is closed;
// only a final save whose files were all written marks the run finished. When one could
// not be written, the checkpoint taken by begin_final_save is written instead, so that a
// resume, once the cause is removed, repeats the final save on the files as they were
// before it. Under several ranks it is collective: each rank's share is `own`, its results
// packed before a save added the others' (null: packed now). A failure is warned about
// and makes the run end with status 1; the previous checkpoint then stays.
void write_checkpoint(bool final_save, const std::vector<unsigned char>* own = nullptr);
// The leader, right before the final save: takes the checkpoint of the run as it stands
// (files, description file; one rank: results) for a final save that fails.
void begin_final_save();
// A new parallel run, right after its set-up, on every rank: the first checkpoint.
void first_checkpoint();
// After each commit, by the leader: writes a checkpoint when --checkpoint-minutes of run
// time have passed since the last one.
void checkpoint_if_due();

// Under several ranks, what the leader asks for right after its save command
// (runtime/ranks.h): a save with its checkpoint, or a checkpoint alone.
enum class SaveKind : uint32_t { save = 1, checkpoint = 2 };

// The two steps of --resume (runtime/phases.h): the settings before the set-up, the
// results and output files after it. Under several ranks the leader reads and checks the
// manifest, and each rank reads and checks its own share (the leader reads them one at a
// time for ranks that do not see the output directory).
uint64_t resume_settings();
// Forgets the last run's checkpoint clock and resumed checkpoint, for a new run.
void reset_checkpoint_state();
void resume_results();

}  // namespace ondrix::instrument

#endif
