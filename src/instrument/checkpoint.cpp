// instrument/checkpoint.cpp: writing checkpoints, and resuming a run from one.
//
// A resumed run must write exactly what the uninterrupted run would have. Besides the
// results, that needs the data file names (they carry the set-up time), the state of the
// description file, and the run's files as they were at the checkpoint: a save that a
// kill interrupted, or one that finished after the last checkpoint, is cut off again.
#include "instrument/checkpoint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <system_error>

#include "instrument/bytes.h"
#include "instrument/instrument.h"
#include "instrument/results_io.h"
#include "monitors/monitor_nd.h"
#include "output/nexus.h"
#include "output/siminfo.h"
#include "runtime/blocks.h"
#include "runtime/cmdline.h"
#include "runtime/messages.h"
#include "runtime/mt.h"
#include "runtime/phases.h"
#include "runtime/ranks.h"
#include "runtime/run.h"

namespace ondrix::instrument {
namespace {

namespace fs = std::filesystem;

// A run in blocks keeps a checkpoint unless it is a library run without data files.
bool checkpointing() {
  return zqrun().zqblock_rays != 0 && zqrun().checkpoints;
}

constexpr char MAGIC[8] = {'K', 'V', 'C', 'H', 'K', 'P', 'T', '\n'};
constexpr std::size_t HEAD_BYTES = 24;  // magic, version, reserved, payload length
constexpr const char* DESCRIPTION_FILE = "ondrix.sim";
// Written by the leader of several ranks at start, read by every rank, removed at once.
constexpr const char* RANKS_MARKER = "ondrix.ranks";

// FNV-1a, 64 bits, over 8-byte words and then the remaining bytes.
uint64_t checksum(const unsigned char* data, std::size_t size) {
  constexpr uint64_t PRIME = 0x100000001b3ull;
  uint64_t h = 0xcbf29ce484222325ull;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, 8);
    h = (h ^ word) * PRIME;
  }
  for (; i < size; ++i) h = (h ^ data[i]) * PRIME;
  return h;
}

void encode_payload(const Checkpoint& c, ByteWriter& w) {
  w.put(c.seed);
  w.put(c.ncount);
  w.put(c.block_rays);
  w.put(c.threads);
  w.put(c.checkpoint_minutes);
  w.put(static_cast<uint8_t>(c.gravitation));
  w.put(static_cast<uint8_t>(c.no_output_files));
  w.put(static_cast<uint8_t>(c.finished));
  w.put(static_cast<uint8_t>(c.description_open));
  w.put_text(c.format);
  w.put(c.start_date);
  w.put(c.written_at);
  w.put(static_cast<uint32_t>(c.parameters.size()));
  for (const Checkpoint::Parameter& p : c.parameters) {
    w.put_text(p.name);
    w.put(p.type);
    w.put(p.number);
    w.put(p.integer);
    w.put(static_cast<uint8_t>(p.has_text));
    w.put_text(p.text);
  }
  w.put(static_cast<uint32_t>(c.data_names.size()));
  for (const Checkpoint::DataName& d : c.data_names) {
    w.put(d.id);
    w.put_text(d.file_name);
  }
  w.put(static_cast<uint32_t>(c.files.size()));
  for (const Checkpoint::File& f : c.files) {
    w.put_text(f.name);
    w.put(f.size);
  }
  w.put(c.generation);
  w.put(static_cast<uint32_t>(c.shares.size()));
}

bool decode_payload(ByteReader& r, uint32_t version, Checkpoint& c) {
  c.seed = r.get<int64_t>();
  c.ncount = r.get<uint64_t>();
  c.block_rays = r.get<uint64_t>();
  c.threads = r.get<int32_t>();
  c.checkpoint_minutes = r.get<double>();
  c.gravitation = r.get<uint8_t>() != 0;
  c.no_output_files = r.get<uint8_t>() != 0;
  c.finished = r.get<uint8_t>() != 0;
  c.description_open = r.get<uint8_t>() != 0;
  c.format = r.get_text();
  c.start_date = r.get<int64_t>();
  c.written_at = r.get<int64_t>();
  const auto params = r.get<uint32_t>();
  for (uint32_t i = 0; i < params && r.ok(); ++i) {
    Checkpoint::Parameter p;
    p.name = r.get_text();
    p.type = r.get<int32_t>();
    p.number = r.get<double>();
    p.integer = r.get<int32_t>();
    p.has_text = r.get<uint8_t>() != 0;
    p.text = r.get_text();
    c.parameters.push_back(std::move(p));
  }
  const auto names = r.get<uint32_t>();
  for (uint32_t i = 0; i < names && r.ok(); ++i) {
    Checkpoint::DataName d;
    d.id = r.get<int32_t>();
    d.file_name = r.get_text();
    c.data_names.push_back(std::move(d));
  }
  const auto files = r.get<uint32_t>();
  for (uint32_t i = 0; i < files && r.ok(); ++i) {
    Checkpoint::File f;
    f.name = r.get_text();
    f.size = r.get<uint64_t>();
    c.files.push_back(std::move(f));
  }
  if (version >= 2) c.generation = r.get<uint64_t>();
  const auto ranks = r.get<uint32_t>();
  for (uint32_t i = 0; i < ranks && r.ok(); ++i) {
    Checkpoint::Share s;
    s.committed = r.get<uint64_t>();
    if (version >= 2) s.in_file = r.get<uint8_t>() != 0;
    s.size = r.get<uint64_t>();
    if (version >= 2) s.checksum = r.get<uint64_t>();
    if (s.in_file) {
      const unsigned char* b =
          r.ok() && s.size <= SIZE_MAX ? r.take(static_cast<std::size_t>(s.size)) : nullptr;
      if (b == nullptr) return false;
      s.results.assign(b, b + s.size);
    }
    c.shares.push_back(std::move(s));
  }
  // A manifest names a share for every rank, or none in the file at all.
  bool mixed = false;
  for (const Checkpoint::Share& s : c.shares) mixed = mixed || s.in_file != c.shares[0].in_file;
  return r.at_end() && ranks > 0 && !mixed;
}

// ---- The run's files ------------------------------------------------------------------

std::string output_dir() {
  return zqrun().zqdirname != nullptr && *zqrun().zqdirname ? zqrun().zqdirname : ".";
}

// The exact names of the files the run writes in its output directory. A file of
// another name is never touched, whatever it begins with.
struct RunFiles {
  std::vector<std::string> names;
  bool has(const std::string& name) const {
    for (const std::string& n : names)
      if (n == name) return true;
    return false;
  }
  // A name as the data file writers take it: one with a "/" is not in the directory.
  void add_written(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return;
    names.push_back(name.find('.') == std::string::npos ? name + ".dat" : name);
  }
};

RunFiles run_files() {
  RunFiles f;
  f.names.emplace_back(DESCRIPTION_FILE);
  f.add_written(config().a1.profile);
  const Results& res = results();
  for (int id = 1; id <= ZQ_NUM_COMP; ++id)
    if (res.monitor[id] != nullptr)
      for (const std::string& name : Monitor_nD_File_Names(&res.monitor[id]->vars))
        f.add_written(name);
  return f;
}

// A temporary file that a save or a checkpoint left behind when it was cut off: the
// checkpoint's own, and the HDF5 file's of any process ("ondrix.h5.<pid>.tmp").
bool interrupted_save_temp(const std::string& name) {
  if (name == std::string(CHECKPOINT_FILE) + ".tmp") return true;
  const std::string head = std::string(output::NEXUS_FILE) + ".", tail = ".tmp";
  if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
      name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  for (std::size_t i = head.size(); i < name.size() - tail.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

void remove_interrupted_temps() {
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(output_dir(), ec)) {
    const std::string name = e.path().filename().string();
    std::error_code ignored;
    if (e.is_regular_file(ignored) && interrupted_save_temp(name)) fs::remove(e.path(), ignored);
  }
}

// The run's files in the output directory and their sizes, by name.
std::vector<Checkpoint::File> list_run_files(const RunFiles& which) {
  std::vector<Checkpoint::File> files;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(output_dir(), ec)) {
    const std::string name = e.path().filename().string();
    if (!e.is_regular_file(ec) || !which.has(name)) continue;
    files.push_back({name, static_cast<uint64_t>(e.file_size(ec))});
  }
  return files;
}

// ---- Writing --------------------------------------------------------------------------

Checkpoint current(bool final_save) {
  Checkpoint c;
  c.seed = zqrun().zqseed;
  c.ncount = zqrun().zqncount;
  c.block_rays = zqrun().zqblock_rays;
  c.threads = zqrun().zqthreads;
  c.checkpoint_minutes = zqrun().zqcheckpoint_minutes;
  c.gravitation = zqrun().zqgravitation != 0;
  c.no_output_files = zqrun().zqdisable_output_files != 0;
  // Set by a final save that succeeded: until then a resume can repeat it.
  c.finished = false;
  // The final save's file is closed right after it: a resumed run opens a new one.
  c.description_open = zqrun().zqsiminfo_file != nullptr && !final_save;
  if (zqrun().zqsiminfo_file != nullptr) std::fflush(zqrun().zqsiminfo_file);
  c.format = zqrun().zqformat != nullptr ? zqrun().zqformat : "";
  c.start_date = static_cast<int64_t>(zqrun().zqstartdate);
  c.written_at = static_cast<int64_t>(std::time(nullptr));
  for (int i = 0; i < zqrun().zqnumipar && zqrun().zqinputtable[i].name; ++i) {
    const zqinputtable_row& row = zqrun().zqinputtable[i];
    Checkpoint::Parameter p;
    p.name = row.name;
    p.type = row.type;
    if (row.type == 0) p.number = *static_cast<const double*>(row.variable);
    if (row.type == 1) p.integer = *static_cast<const int*>(row.variable);
    if (row.type == 2) {
      const char* text = *static_cast<char* const*>(row.variable);
      p.has_text = text != nullptr;
      if (text != nullptr) p.text = text;
    }
    c.parameters.push_back(std::move(p));
  }
  const Results& res = results();
  for (int id = 1; id <= ZQ_NUM_COMP; ++id)
    if (res.monitor[id] != nullptr) c.data_names.push_back({id, res.monitor[id]->vars.File_Name});
  c.files = list_run_files(run_files());
  // On the disk before the checkpoint that records them: a machine that goes down must
  // not leave a checkpoint that names data the files lost.
  for (const Checkpoint::File& f : c.files) {
    const int fd = ::open((output_dir() + "/" + f.name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::fsync(fd);
    ::close(fd);
  }
  return c;
}

bool write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Replaces `path` with `bytes` so that a reader finds the old file or the new one, whole.
bool replace_file(const std::string& path, const std::vector<unsigned char>& bytes) {
  const std::string temp = path + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = write_all(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    std::remove(temp.c_str());
    return false;
  }
  // The rename itself reaches the disk with the directory.
  const int dir = ::open(output_dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace

using Clock = std::chrono::steady_clock;

// What the checkpoints of one run remember between them.
struct CheckpointState {
  // The run as it stood before its final save, for a final save that fails.
  std::unique_ptr<Checkpoint> before_final;
  bool failed_before_final = false;
  Clock::time_point last_checkpoint{};
  bool clock_started = false;
  // The generation of the manifest in place (the leader's; a resumed run's included): the
  // next one's shares go to slot (generation + 1) % 2, away from those it names.
  uint64_t generation = 0;
  // Under several ranks: every rank writes and reads its own share file.
  bool shares_by_rank = false;
  Checkpoint resumed;           // the checkpoint a resumed run started from
  std::string checkpoint_path;  // its file
};

void CheckpointStateDeleter::operator()(CheckpointState* s) const {
  delete s;
}

namespace {

// The bound run's.
CheckpointState& run_checkpoints() {
  auto& state = bound_run().checkpoints;
  if (state == nullptr) state.reset(new CheckpointState);
  return *state;
}

// This rank's results as they are now, held in the checkpoint file.
Checkpoint::Share own_share() {
  Checkpoint::Share s;
  s.committed = runtime::committed_end(runtime::rank());
  pack_results(results(), s.results);
  return s;
}

// The leader, after its final save: whether a file of it could not be written. Warns so.
bool final_save_failed() {
  // The description file's data so far must have reached it too.
  const bool described =
      zqrun().zqsiminfo_file == nullptr ||
      (std::fflush(zqrun().zqsiminfo_file) == 0 && !std::ferror(zqrun().zqsiminfo_file));
  const bool saved = described && !runtime::write_failed();
  if (run_checkpoints().failed_before_final) runtime::note_write_failure();
  if (saved) return false;
  runtime::note_write_failure();
  std::fprintf(stderr,
               "Warning: the final save failed; once its cause is removed, --resume=%s "
               "writes it again (zqcheckpoint)\n",
               output_dir().c_str());
  return true;
}

// Writes a share in place: the manifest's checksum, not a rename, tells a whole one.
bool write_share_file(uint64_t next, int r, const unsigned char* data, std::size_t size) {
  const std::string path = output_dir() + "/" + share_file_name(next, r);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = write_all(fd, data, size) && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

// What a rank reports of its share to the leader.
struct ShareRecord {
  uint64_t committed, size, checksum;
  uint32_t written, unused;
};

ShareRecord record_of(int r, const unsigned char* data, std::size_t size, bool written) {
  return {runtime::committed_end(r), size, checksum(data, size), written ? 1u : 0u, 0};
}

// Collective: every rank's share of this generation on the disk. The leader gets every
// share's entry for the manifest and warns of those that could not be written; false
// then.
bool write_shares(uint64_t next, const std::vector<unsigned char>* own,
                  std::vector<Checkpoint::Share>& shares) {
  std::vector<unsigned char> packed;
  if (own == nullptr) {
    pack_results(results(), packed);
    own = &packed;
  }
  std::vector<ShareRecord> records;
  if (run_checkpoints().shares_by_rank) {
    const ShareRecord mine =
        record_of(runtime::rank(), own->data(), own->size(),
                  write_share_file(next, runtime::rank(), own->data(), own->size()));
    std::vector<unsigned char> all;
    runtime::gather_records(&mine, sizeof mine, all);
    records.resize(all.size() / sizeof mine);
    if (!all.empty()) std::memcpy(records.data(), all.data(), all.size());
  } else if (runtime::leader()) {
    // One share at a time: the leader never holds more than its own and one other.
    records.push_back(record_of(0, own->data(), own->size(),
                                write_share_file(next, 0, own->data(), own->size())));
    runtime::gather_to_leader({}, [&records, next](const unsigned char* data, std::size_t size) {
      const int r = static_cast<int>(records.size());
      records.push_back(record_of(r, data, size, write_share_file(next, r, data, size)));
    });
  } else {
    runtime::gather_to_leader(*own, nullptr);
  }
  if (!runtime::leader()) return true;
  // The shares' names reach the disk before a manifest that names them.
  const int dir = ::open(output_dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  bool all_written = true;
  shares.clear();
  for (std::size_t r = 0; r < records.size(); ++r) {
    Checkpoint::Share s;
    s.in_file = false;
    s.committed = records[r].committed;
    s.size = records[r].size;
    s.checksum = records[r].checksum;
    shares.push_back(std::move(s));
    if (records[r].written != 0) continue;
    all_written = false;
    std::fprintf(stderr, "Warning: could not write checkpoint share '%s/%s' (zqcheckpoint)\n",
                 output_dir().c_str(), share_file_name(next, static_cast<int>(r)).c_str());
  }
  return all_written;
}

// Collective, several ranks: whether every rank sees the output directory. The leader
// writes a marker there with a text of this run that every rank must read back; it is
// removed again at once.
bool every_rank_sees_output_dir() {
  const std::string path = output_dir() + "/" + RANKS_MARKER;
  std::vector<unsigned char> token;
  uint32_t missing = 0;
  if (runtime::leader()) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::string text = "kolvane " + std::to_string(getpid()) + " " +
                             std::to_string(now.tv_sec) + "." + std::to_string(now.tv_nsec) + "\n";
    token.assign(text.begin(), text.end());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    const bool written = fd >= 0 && write_all(fd, token.data(), token.size()) && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!written) token.clear();
  }
  runtime::broadcast_from_leader(token);
  if (token.empty()) {
    missing = 1;
  } else if (!runtime::leader()) {
    std::vector<unsigned char> seen(token.size() + 1);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t n = -1;
    if (fd >= 0) {
      n = ::read(fd, seen.data(), seen.size());
      ::close(fd);
    }
    missing = n != static_cast<ssize_t>(token.size()) ||
                      std::memcmp(seen.data(), token.data(), token.size()) != 0
                  ? 1u
                  : 0u;
  }
  runtime::max_all(&missing, 1);
  if (runtime::leader()) std::remove(path.c_str());
  return missing == 0;
}

// The leader, between two rounds: a checkpoint without a save, the other ranks taking part.
void checkpoint_now() {
  if (runtime::rank_count() > 1) {
    runtime::send_command(runtime::RankCommand::save);
    runtime::broadcast_value(static_cast<uint32_t>(SaveKind::checkpoint));
  }
  write_checkpoint(false);
}

// ---- Resuming -------------------------------------------------------------------------

Checkpoint& resumed() {
  return run_checkpoints().resumed;
}

// Prints the message on stderr and ends the run with status 1.
[[noreturn]] __attribute__((format(printf, 1, 2))) void refuse(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vnote(stderr, fmt, ap);
  va_end(ap);
  zq_exit(1);
}

std::string shown(const Checkpoint::Parameter& p) {
  char text[64];
  if (p.type == 0) std::snprintf(text, sizeof text, "%.17g", p.number);
  if (p.type == 1) std::snprintf(text, sizeof text, "%d", p.integer);
  return p.type == 2 ? p.text : std::string(text);
}

// The settings given on the command line must be those of the run; the first that is
// not ends the process.
void refuse_conflicts(const Checkpoint& c) {
  const runtime::GivenOptions& given = runtime::given_options();
  const auto conflict = [](const char* what, const std::string& run, const std::string& asked) {
    refuse(
        "Error: the resumed run has %s %s; the command line asks for %s. Give no value or "
        "the same (zqresume)\n",
        what, run.c_str(), asked.c_str());
  };
  if (given.seed && zqrun().zqseed != c.seed)
    conflict("seed", std::to_string(c.seed), std::to_string(zqrun().zqseed));
  if (given.ncount && zqrun().zqncount != c.ncount)
    conflict("ray count", std::to_string(c.ncount), std::to_string(zqrun().zqncount));
  if (given.gravitation && !c.gravitation) conflict("gravitation", "off", "on");
  if (given.no_output_files && !c.no_output_files) conflict("data files", "on", "off");
  if (given.format && !output::same_format(zqrun().zqformat, c.format.c_str()))
    conflict("format", c.format, zqrun().zqformat != nullptr ? zqrun().zqformat : "");
  if (given.trace)
    refuse(
        "Error: trace mode (-t) traces one ray at a time and cannot resume a parallel run "
        "(zqresume)\n");
  for (int i = 0; i < zqrun().zqnumipar && zqrun().zqinputtable[i].name; ++i) {
    if (!given.parameters[static_cast<std::size_t>(i)]) continue;
    const zqinputtable_row& row = zqrun().zqinputtable[i];
    const Checkpoint::Parameter& p = c.parameters[static_cast<std::size_t>(i)];
    Checkpoint::Parameter asked = p;
    bool same = true;
    if (row.type == 0) {
      asked.number = *static_cast<const double*>(row.variable);
      same = asked.number == p.number;
    } else if (row.type == 1) {
      asked.integer = *static_cast<const int*>(row.variable);
      same = asked.integer == p.integer;
    } else {
      const char* text = *static_cast<char* const*>(row.variable);
      asked.text = text != nullptr ? text : "";
      same = p.has_text && asked.text == p.text;
    }
    if (!same)
      refuse(
          "Error: the resumed run has %s=%s; the command line asks for %s=%s. Give no value or "
          "the same (zqresume)\n",
          row.name, shown(p).c_str(), row.name, shown(asked).c_str());
  }
}

// The parameters of the checkpoint must be this program's, row for row.
bool same_parameter_table(const Checkpoint& c) {
  if (c.parameters.size() != static_cast<std::size_t>(zqrun().zqnumipar)) return false;
  for (int i = 0; i < zqrun().zqnumipar; ++i) {
    const Checkpoint::Parameter& p = c.parameters[static_cast<std::size_t>(i)];
    if (zqrun().zqinputtable[i].name == nullptr || p.name != zqrun().zqinputtable[i].name ||
        p.type != zqrun().zqinputtable[i].type)
      return false;
  }
  return true;
}

// The checkpoint's bytes, read into `c` and checked against this program, its command
// line and its number of ranks; the first fault ends the process.
std::vector<unsigned char> read_checked(Checkpoint& c) {
  const std::string& checkpoint = run_checkpoints().checkpoint_path;
  std::FILE* in = std::fopen(checkpoint.c_str(), "rb");
  if (in == nullptr)
    refuse("Error: no checkpoint '%s' to resume from (zqresume)\n", checkpoint.c_str());
  std::vector<unsigned char> bytes;
  unsigned char chunk[65536];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;)
    bytes.insert(bytes.end(), chunk, chunk + n);
  const bool read_error = std::ferror(in) != 0;
  std::fclose(in);
  if (read_error) refuse("Error: could not read checkpoint '%s' (zqresume)\n", checkpoint.c_str());

  const std::string why = decode_checkpoint(bytes, c);
  if (why == "not a checkpoint")
    refuse("Error: '%s' is not a checkpoint (zqresume)\n", checkpoint.c_str());
  if (why.compare(0, 15, "format version ") == 0)
    refuse(
        "Error: checkpoint '%s' has %s; this program reads format versions 1 and %u "
        "(zqresume)\n",
        checkpoint.c_str(), why.c_str(), CHECKPOINT_VERSION);
  if (!why.empty())
    refuse("Error: checkpoint '%s' is damaged (%s) (zqresume)\n", checkpoint.c_str(), why.c_str());
  if (c.finished)
    refuse("Error: the run in '%s' had already finished: nothing to resume (zqresume)\n",
           output_dir().c_str());
  const std::size_t ranks = c.shares.size();
  if (ranks != static_cast<std::size_t>(runtime::rank_count()))
    refuse(
        "Error: the run in '%s' ran as %zu process%s (MPI rank%s); resume it with as many "
        "(zqresume)\n",
        output_dir().c_str(), ranks, ranks == 1 ? "" : "es", ranks == 1 ? "" : "s");
  if (c.block_rays != runtime::BLOCK_RAYS || !same_parameter_table(c))
    refuse("Error: checkpoint '%s' was written by another build of this program (zqresume)\n",
           checkpoint.c_str());
  refuse_conflicts(c);
  return bytes;
}

// Why a share cannot be used, by the codes read_share returns (0: it can).
constexpr const char* SHARE_FAULTS[] = {"", "missing", "unreadable", "wrong size",
                                        "checksum mismatch"};

// Reads rank `r`'s share of the manifest `c` into `out`; 0, or why it cannot be used.
uint32_t read_share(const Checkpoint& c, int r, std::vector<unsigned char>& out) {
  const Checkpoint::Share& share = c.shares[static_cast<std::size_t>(r)];
  out.clear();
  const std::string path = output_dir() + "/" + share_file_name(c.generation, r);
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return 1;
  unsigned char chunk[65536];
  for (std::size_t n; out.size() <= share.size && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;)
    out.insert(out.end(), chunk, chunk + n);
  const bool read_error = std::ferror(in) != 0;
  std::fclose(in);
  if (read_error) return 2;
  if (out.size() != share.size) return 3;
  if (checksum(out.data(), out.size()) != share.checksum) return 4;
  return 0;
}

// Collective, several ranks: each rank's own share of the manifest `c` into its entry of
// `c.shares`. The first damaged one ends every rank (status 1, nothing changed).
void load_own_share(Checkpoint& c) {
  const int me = runtime::rank();
  std::vector<unsigned char>& own = c.shares[static_cast<std::size_t>(me)].results;
  std::vector<uint32_t> status(static_cast<std::size_t>(runtime::rank_count()), 0);
  if (run_checkpoints().shares_by_rank) {
    const uint32_t mine = read_share(c, me, own);
    std::vector<unsigned char> all;
    runtime::gather_records(&mine, sizeof mine, all);
    if (!all.empty()) std::memcpy(status.data(), all.data(), all.size());
  } else {
    if (runtime::leader()) status[0] = read_share(c, 0, own);
    // One share at a time; a damaged one goes as none, and the leader refuses below.
    runtime::scatter_from_leader(
        [&c, &status](int r, std::vector<unsigned char>& out) {
          status[static_cast<std::size_t>(r)] = read_share(c, r, out);
          if (status[static_cast<std::size_t>(r)] != 0) out.clear();
        },
        own);
  }
  int bad = -1;
  for (std::size_t r = 0; r < status.size() && bad < 0; ++r)
    if (status[r] != 0) bad = static_cast<int>(r);
  if (runtime::broadcast_value(bad < 0 ? 0u : 1u) == 0) return;
  if (!runtime::leader()) zq_exit(1);
  refuse("Error: checkpoint share '%s/%s' of rank %d is damaged (%s) (zqresume)\n",
         output_dir().c_str(), share_file_name(c.generation, bad).c_str(), bad,
         SHARE_FAULTS[status[static_cast<std::size_t>(bad)]]);
}

// The blocks of the run, and those every rank committed with their rays.
struct Committed {
  uint64_t run_blocks = 0, blocks = 0, rays = 0;
};
Committed committed_of(const Checkpoint& c) {
  Committed done;
  done.run_blocks = (c.ncount + c.block_rays - 1) / c.block_rays;
  const auto start = [&c, &done](uint64_t block) {
    return block < done.run_blocks ? block * c.block_rays : c.ncount;
  };
  const int ranks = static_cast<int>(c.shares.size());
  for (int r = 0; r < ranks; ++r) {
    const uint64_t first = runtime::block_share(done.run_blocks, r, ranks).first;
    const uint64_t end = c.shares[static_cast<std::size_t>(r)].committed;
    done.blocks += end - first;
    done.rays += start(end) - start(first);
  }
  return done;
}

// Where this rank goes on: the first block of its share plus the rounds every rank has
// done. A rank whose shorter share was done had gone on with empty rounds, which it must
// not repeat: past its share's end, it only ends the rounds left.
uint64_t resume_block(const Checkpoint& c) {
  const uint64_t blocks = (c.ncount + c.block_rays - 1) / c.block_rays;
  const int ranks = static_cast<int>(c.shares.size());
  uint64_t rounds = 0;
  for (int r = 0; r < ranks; ++r) {
    const uint64_t first = runtime::block_share(blocks, r, ranks).first;
    const uint64_t done = c.shares[static_cast<std::size_t>(r)].committed - first;
    if (done > rounds) rounds = done;
  }
  return runtime::block_share(blocks, runtime::rank(), ranks).first + rounds;
}

}  // namespace

std::vector<unsigned char> encode_checkpoint(const Checkpoint& c) {
  std::vector<unsigned char> out(MAGIC, MAGIC + sizeof MAGIC);
  ByteWriter w(out);
  w.put(CHECKPOINT_VERSION);
  w.put(static_cast<uint32_t>(0));
  w.put(static_cast<uint64_t>(0));  // payload length, filled in below
  encode_payload(c, w);
  for (const Checkpoint::Share& s : c.shares) {
    w.put(s.committed);
    w.put(static_cast<uint8_t>(s.in_file));
    if (s.in_file) {
      w.put(static_cast<uint64_t>(s.results.size()));
      w.put(checksum(s.results.data(), s.results.size()));
      out.insert(out.end(), s.results.begin(), s.results.end());
    } else {
      w.put(s.size);
      w.put(s.checksum);
    }
  }
  const uint64_t payload = out.size() - HEAD_BYTES;
  std::memcpy(out.data() + 16, &payload, sizeof payload);
  w.put(checksum(out.data(), out.size()));
  return out;
}

std::string decode_checkpoint(const std::vector<unsigned char>& bytes, Checkpoint& c) {
  if (bytes.size() < sizeof MAGIC || std::memcmp(bytes.data(), MAGIC, sizeof MAGIC) != 0)
    return "not a checkpoint";
  ByteReader head(bytes.data() + sizeof MAGIC, bytes.size() - sizeof MAGIC);
  const auto version = head.get<uint32_t>();
  head.get<uint32_t>();
  const auto payload = head.get<uint64_t>();
  if (!head.ok()) return "truncated";
  if (version != CHECKPOINT_VERSION && version != 1)
    return "format version " + std::to_string(version);
  if (payload > bytes.size() || HEAD_BYTES + payload + 8 != bytes.size()) return "truncated";
  const std::size_t end = HEAD_BYTES + static_cast<std::size_t>(payload);
  uint64_t stored;
  std::memcpy(&stored, bytes.data() + end, sizeof stored);
  if (stored != checksum(bytes.data(), end)) return "checksum mismatch";
  ByteReader r(bytes.data() + HEAD_BYTES, static_cast<std::size_t>(payload));
  c = Checkpoint{};
  if (!decode_payload(r, version, c)) return "unreadable content";
  return "";
}

std::string share_file_name(uint64_t gen, int r) {
  return std::string(CHECKPOINT_FILE) + "." + std::to_string(gen % 2) + "." + std::to_string(r);
}

void begin_final_save() {
  CheckpointState& cs = run_checkpoints();
  if (!checkpointing() || !runtime::leader()) return;
  cs.before_final = std::make_unique<Checkpoint>(current(false));
  // One rank keeps its results in the file: as they are before the save writes rows.
  if (runtime::rank_count() == 1) cs.before_final->shares.push_back(own_share());
  // Failures of the final save alone decide whether the run has finished.
  cs.failed_before_final = runtime::write_failed();
  runtime::clear_write_failure();
}

void write_checkpoint(bool final_save, const std::vector<unsigned char>* own) {
  CheckpointState& cs = run_checkpoints();
  if (!checkpointing()) return;
  uint64_t next = cs.generation + 1;
  std::vector<Checkpoint::Share> shares;
  bool shares_written = true;
  if (runtime::rank_count() > 1) {
    // The leader alone knows which generation is in place; the slot is all the others need.
    const uint32_t slot = runtime::broadcast_value(static_cast<uint32_t>(next % 2));
    if (!runtime::leader()) next = slot;
    shares_written = write_shares(next, own, shares);
    if (!runtime::leader()) return;
  } else {
    shares.push_back(own_share());
  }
  const std::string path = zqfull_file(CHECKPOINT_FILE, nullptr);
  Checkpoint c;
  if (final_save && cs.before_final != nullptr) {
    const std::unique_ptr<Checkpoint> before = std::move(cs.before_final);
    if (final_save_failed()) {
      c = *before;
      // One rank: the results as they were before the final save.
      if (runtime::rank_count() == 1) shares = before->shares;
    } else {
      c = current(true);
      c.finished = zqrun().zqrun_num >= zqrun().zqncount;
    }
  } else {
    c = current(final_save);
    c.finished = final_save && zqrun().zqrun_num >= zqrun().zqncount;
  }
  if (!shares_written) {
    // The manifest in place names the previous generation, whose shares are intact.
    runtime::note_write_failure();
    return;
  }
  c.generation = next;
  c.shares = std::move(shares);
  if (replace_file(path, encode_checkpoint(c))) {
    cs.generation = next;
  } else {
    std::fprintf(stderr, "Warning: could not write checkpoint '%s' (zqcheckpoint)\n", path.c_str());
    runtime::note_write_failure();
  }
  cs.last_checkpoint = Clock::now();
  cs.clock_started = true;
}

void first_checkpoint() {
  if (!checkpointing()) return;
  if (runtime::rank_count() > 1) run_checkpoints().shares_by_rank = every_rank_sees_output_dir();
  // Every rank is here: no command needed.
  write_checkpoint(false);
}

void checkpoint_if_due() {
  CheckpointState& cs = run_checkpoints();
  if (zqrun().zqcheckpoint_minutes <= 0 || !checkpointing()) return;
  // Under several ranks a checkpoint comes one meeting after it was due, when every rank
  // knows of it (runtime/blocks.h).
  const bool ranks = runtime::rank_count() > 1;
  if (ranks && runtime::checkpoint_agreed()) {
    checkpoint_now();
    return;
  }
  const Clock::time_point now = Clock::now();
  if (!cs.clock_started) {
    cs.last_checkpoint = now;
    cs.clock_started = true;
    return;
  }
  const std::chrono::duration<double> since = now - cs.last_checkpoint;
  if (since.count() < 60 * zqrun().zqcheckpoint_minutes) return;
  if (ranks)
    runtime::request_checkpoint();
  else
    checkpoint_now();
}

void reset_checkpoint_state() {
  bound_run().checkpoints.reset();
}

uint64_t resume_settings() {
  CheckpointState& cs = run_checkpoints();
  cs.checkpoint_path = zqfull_file(CHECKPOINT_FILE, nullptr);
  Checkpoint& c = resumed();
  // The leader alone reads and checks the checkpoint, so that a refusal is printed once;
  // the other ranks, waiting for its bytes, end with it.
  std::vector<unsigned char> bytes;
  if (runtime::leader()) bytes = read_checked(c);
  runtime::broadcast_from_leader(bytes);
  if (!runtime::leader() && !decode_checkpoint(bytes, c).empty())
    refuse("Error: checkpoint '%s' is damaged (zqresume)\n", cs.checkpoint_path.c_str());
  cs.generation = c.generation;
  if (runtime::rank_count() > 1) {
    cs.shares_by_rank = every_rank_sees_output_dir();
    if (!c.shares[0].in_file) load_own_share(c);
  }

  zqrun().zqseed = c.seed;
  mt_srandom(static_cast<uint64_t>(c.seed));
  zqrun().zqncount = c.ncount;
  zqrun().zqgravitation = c.gravitation ? 1 : 0;
  zqrun().zqdisable_output_files = c.no_output_files ? 1 : 0;
  runtime::set_format(c.format.c_str());
  zqrun().zqstartdate = static_cast<time_t>(c.start_date);
  if (!runtime::given_options().threads) zqrun().zqthreads = c.threads;
  if (!runtime::given_options().checkpoint_minutes)
    zqrun().zqcheckpoint_minutes = c.checkpoint_minutes;
  for (int i = 0; i < zqrun().zqnumipar; ++i) {
    const Checkpoint::Parameter& p = c.parameters[static_cast<std::size_t>(i)];
    void* variable = zqrun().zqinputtable[i].variable;
    if (p.type == 0) *static_cast<double*>(variable) = p.number;
    if (p.type == 1) *static_cast<int*>(variable) = p.integer;
    if (p.type == 2) zqparm_string(p.has_text ? p.text.c_str() : nullptr, variable);
  }
  zqrun().zqrun_num = committed_of(c).rays;
  return resume_block(c);
}

void resume_results() {
  const std::string& checkpoint = run_checkpoints().checkpoint_path;
  Checkpoint& c = resumed();
  Results& res = results();
  for (const Checkpoint::DataName& d : c.data_names)
    if (d.id < 1 || d.id > ZQ_NUM_COMP || res.monitor[d.id] == nullptr ||
        d.file_name.size() >= sizeof res.monitor[d.id]->vars.File_Name)
      refuse("Error: checkpoint '%s' does not fit this instrument's set-up (zqresume)\n",
             checkpoint.c_str());
  // Checked as a whole before anything changes.
  const std::vector<unsigned char>& own =
      c.shares[static_cast<std::size_t>(runtime::rank())].results;
  if (!unpack_results(res, own.data(), own.size(), Merge::replace))
    refuse("Error: checkpoint '%s' does not fit this instrument's set-up (zqresume)\n",
           checkpoint.c_str());
  for (const Checkpoint::DataName& d : c.data_names)
    std::strcpy(res.monitor[d.id]->vars.File_Name, d.file_name.c_str());

  // The meter counts run time: the time the run stood still is left out.
  const time_t still = std::time(nullptr) - static_cast<time_t>(c.written_at);
  if (still > 0) {
    for (time_t* t : {&res.a1.StartTime, &res.a1.EndTime, &res.a1.CurrentTime})
      if (*t != 0) *t += still;
  }

  // The leader's files only.
  if (!runtime::leader()) return;
  // The run's files back to their sizes at the checkpoint: refused when one is missing
  // or shorter (nothing changed then); a longer one is cut, one written since removed.
  const RunFiles which = run_files();
  const std::vector<Checkpoint::File> now = list_run_files(which);
  const auto recorded = [&c](const std::string& name) -> const Checkpoint::File* {
    for (const Checkpoint::File& f : c.files)
      if (f.name == name) return &f;
    return nullptr;
  };
  for (const Checkpoint::File& f : c.files) {
    const Checkpoint::File* found = nullptr;
    for (const Checkpoint::File& n : now)
      if (n.name == f.name) found = &n;
    if (found == nullptr)
      refuse(
          "Error: file '%s' of the run is missing from '%s'; the run cannot go on "
          "(zqresume)\n",
          f.name.c_str(), output_dir().c_str());
    if (found->size < f.size)
      refuse(
          "Error: file '%s' in '%s' is shorter than at the checkpoint; the run cannot go "
          "on (zqresume)\n",
          f.name.c_str(), output_dir().c_str());
  }
  for (const Checkpoint::File& n : now) {
    const fs::path path = fs::path(output_dir()) / n.name;
    std::error_code ec;
    const Checkpoint::File* f = recorded(n.name);
    if (f == nullptr)
      fs::remove(path, ec);
    else if (n.size > f->size)
      fs::resize_file(path, f->size, ec);
    if (ec)
      refuse("Error: could not restore file '%s' (%s) (zqresume)\n", path.string().c_str(),
             ec.message().c_str());
  }
  remove_interrupted_temps();
  if (c.description_open) output::reopen_description();
  const Committed done = committed_of(c);
  std::printf("[%s] resuming %s at block %llu of %llu\n", zqinstrument_name, output_dir().c_str(),
              static_cast<unsigned long long>(done.blocks),
              static_cast<unsigned long long>(done.run_blocks));
}

}  // namespace ondrix::instrument
