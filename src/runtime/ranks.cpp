// runtime/ranks.cpp: the MPI calls of the program, and a one-rank stand-in for builds and
// processes without MPI.
#include "runtime/ranks.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if KOLVANE_WITH_MPI
// The C interface only: the library's C++ bindings are not linked.
#define OMPI_SKIP_MPICXX 1
#define MPICH_SKIP_MPICXX 1
#include <mpi.h>
#include <pthread.h>
#endif

#include "runtime/run.h"

namespace ondrix::runtime {

// Boundary k is k * blocks / ranks without overflowing the product. Example: 10 blocks on 3 ranks
// gives boundaries 0, 3, 6, 10, so shares of 3, 3 and 4; the last boundary is always exactly
// `blocks`.
BlockShare block_share(uint64_t blocks, int r, int ranks) {
  const auto at = [&](uint64_t k) {
    return blocks / static_cast<uint64_t>(ranks) * k +
           blocks % static_cast<uint64_t>(ranks) * k / static_cast<uint64_t>(ranks);
  };
  return {at(static_cast<uint64_t>(r)), at(static_cast<uint64_t>(r) + 1)};
}

// Example with 6 ranks: rank 0 receives from 1, 2, then 4; rank 2 receives from 3, then sends to 0
// and stops. Rank 0 never sends, since 0 is never s above a multiple of 2s.
std::vector<TreeStep> tree_steps(int r, int ranks) {
  std::vector<TreeStep> steps;
  for (int s = 1; s < ranks; s *= 2) {
    if (r % (2 * s) == s) {
      steps.push_back({false, r - s});
      break;
    }
    if (r + s < ranks) steps.push_back({true, r + s});
  }
  return steps;
}

#if KOLVANE_WITH_MPI

namespace {

// Until ranks_init succeeds these describe a run of one rank, so rank() and rank_count() give 0
// and 1.
bool active = false;  // MPI started and not yet ended
int my_rank = 0;
int ranks = 1;

// A message of MPI takes at most INT_MAX elements: larger results go in pieces.
constexpr std::size_t PIECE = std::size_t{1} << 30;
// Separate tags keep a size message from matching a data receive.
constexpr int TAG_SIZE = 1, TAG_DATA = 2;

// Variables that launchers set; a plain start finds none and skips MPI_Init.
bool started_by_mpirun() {
  for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_SIZE"})
    if (std::getenv(name) != nullptr) return true;
  return false;
}

// The size goes first as 64 bits, then pieces of at most 2^30 bytes: 3 * 2^30 + 5 bytes take four
// data messages, an empty vector none. The receiver must cut the same pieces.
void send_bytes(const std::vector<unsigned char>& bytes, int to) {
  uint64_t size = bytes.size();
  MPI_Send(&size, 1, MPI_UINT64_T, to, TAG_SIZE, MPI_COMM_WORLD);
  for (std::size_t at = 0; at < bytes.size(); at += PIECE) {
    const std::size_t n = bytes.size() - at < PIECE ? bytes.size() - at : PIECE;
    MPI_Send(bytes.data() + at, static_cast<int>(n), MPI_UNSIGNED_CHAR, to, TAG_DATA,
             MPI_COMM_WORLD);
  }
}

// Replaces `bytes` with what rank `from` sends; its storage is kept for the next one.
void receive_bytes(std::vector<unsigned char>& bytes, int from) {
  uint64_t size = 0;
  MPI_Recv(&size, 1, MPI_UINT64_T, from, TAG_SIZE, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  bytes.resize(size);
  for (std::size_t at = 0; at < size; at += PIECE) {
    const std::size_t n = size - at < PIECE ? size - at : PIECE;
    MPI_Recv(bytes.data() + at, static_cast<int>(n), MPI_UNSIGNED_CHAR, from, TAG_DATA,
             MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  }
}

}  // namespace

void ranks_init(int* argc, char*** argv) {
  if (active || !started_by_mpirun()) return;
  // Threads that MPI starts inherit this mask: the run's signals must reach the main
  // thread, whose handler reads the main thread's phase text.
  sigset_t async, old;
  sigemptyset(&async);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2}) sigaddset(&async, sig);
  pthread_sigmask(SIG_BLOCK, &async, &old);
  int provided = 0;
  const int ok = MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided);
  // Restored only after MPI has started its threads, so they keep the blocked mask while the main
  // thread again takes the signals.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (ok != MPI_SUCCESS) {
    std::fprintf(stderr, "Error: MPI could not start (ranks_init)\n");
    std::exit(1);
  }
  active = true;
  MPI_Comm_rank(MPI_COMM_WORLD, &my_rank);
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
  // If reopening fails, standard output is closed instead, so this rank still prints nothing.
  if (my_rank != 0 && std::freopen("/dev/null", "w", stdout) == nullptr) std::fclose(stdout);
}

int rank() {
  return my_rank;
}
int rank_count() {
  return ranks;
}

void ranks_finish() {
  if (!active) return;
  // Cleared before finalizing, so a second call or a later ranks_exit does nothing.
  active = false;
  std::fflush(nullptr);
  MPI_Finalize();
}

void ranks_exit(int status) {
  if (!active) return;
  if (status == 0) {
    ranks_finish();
    return;
  }
  active = false;
  std::fflush(nullptr);
  // Ends every rank of the communicator with `status`; status 0 goes through ranks_finish instead,
  // which every rank must reach.
  MPI_Abort(MPI_COMM_WORLD, status);
}

void send_command(RankCommand command) {
  if (ranks == 1) return;
  int32_t c = static_cast<int32_t>(command);
  // Collective: each send_command must be met by one receive_command on every other rank.
  MPI_Bcast(&c, 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
}

RankCommand receive_command() {
  int32_t c = static_cast<int32_t>(RankCommand::final);
  MPI_Bcast(&c, 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
  return static_cast<RankCommand>(c);
}

void max_all(uint32_t* values, int count) {
  if (ranks == 1) return;
  // In place: each rank's array is both input and result.
  MPI_Allreduce(MPI_IN_PLACE, values, count, MPI_UINT32_T, MPI_MAX, MPI_COMM_WORLD);
}

namespace {
// The run's posted maximum, in flight from one meeting of the ranks to the next.
struct Posted {
  // MPI_REQUEST_NULL means nothing is in flight.
  MPI_Request request = MPI_REQUEST_NULL;
  std::vector<uint32_t> in, out;
};
}  // namespace

void post_max(const uint32_t* values, int count) {
  Posted& p = run_part<Posted>();
  // The buffers live in Posted because MPI_Iallreduce reads `in` and writes `out` after this call
  // returns; they must stay untouched until wait_posted.
  p.in.assign(values, values + count);
  p.out.assign(static_cast<std::size_t>(count), 0);
  if (ranks == 1) {
    // One rank: the result is ready now and the request stays null, so wait_posted only copies.
    p.out = p.in;
    return;
  }
  MPI_Iallreduce(p.in.data(), p.out.data(), count, MPI_UINT32_T, MPI_MAX, MPI_COMM_WORLD,
                 &p.request);
}

void wait_posted(uint32_t* values, int count) {
  Posted& p = run_part<Posted>();
  // MPI_Wait resets the request to MPI_REQUEST_NULL, so a second wait only copies again.
  if (p.request != MPI_REQUEST_NULL) MPI_Wait(&p.request, MPI_STATUS_IGNORE);
  std::memcpy(values, p.out.data(), static_cast<std::size_t>(count) * sizeof *values);
}

void progress_posted() {
  Posted& p = run_part<Posted>();
  if (p.request == MPI_REQUEST_NULL) return;
  int done = 0;
  // The result of the test is not needed: the call only drives progress, and a completed request
  // becomes null.
  MPI_Test(&p.request, &done, MPI_STATUS_IGNORE);
}

uint64_t sum_all(uint64_t value) {
  if (ranks == 1) return value;
  uint64_t sum = 0;
  MPI_Allreduce(&value, &sum, 1, MPI_UINT64_T, MPI_SUM, MPI_COMM_WORLD);
  return sum;
}

void gather_to_leader(const std::vector<unsigned char>& mine,
                      const std::function<void(const unsigned char*, std::size_t)>& take) {
  if (ranks == 1) return;
  if (my_rank != 0) {
    send_bytes(mine, 0);
    return;
  }
  // One buffer is reused for every rank, so `take` must copy whatever it keeps.
  std::vector<unsigned char> bytes;
  for (int r = 1; r < ranks; ++r) {
    receive_bytes(bytes, r);
    take(bytes.data(), bytes.size());
  }
}

void reduce_along_tree(const std::function<void(std::vector<unsigned char>&)>& pack,
                       const std::function<void(int, const unsigned char*, std::size_t)>& add) {
  if (ranks == 1) return;
  std::vector<unsigned char> bytes;
  for (const TreeStep& step : tree_steps(my_rank, ranks)) {
    if (step.receive) {
      receive_bytes(bytes, step.partner);
      add(step.partner, bytes.data(), bytes.size());
    } else {
      // The send step is always a rank's last, so `pack` runs after all its receives have been
      // added.
      pack(bytes);
      send_bytes(bytes, step.partner);
    }
  }
}

uint32_t broadcast_value(uint32_t value) {
  if (ranks == 1) return value;
  MPI_Bcast(&value, 1, MPI_UINT32_T, 0, MPI_COMM_WORLD);
  return value;
}

void gather_records(const void* mine, std::size_t size, std::vector<unsigned char>& all) {
  // Only the leader gets room, its own record first at offset 0; every rank must pass the same
  // size.
  all.assign(my_rank == 0 ? size * static_cast<std::size_t>(ranks) : 0, 0);
  if (ranks == 1) {
    if (size > 0) std::memcpy(all.data(), mine, size);
    return;
  }
  MPI_Gather(mine, static_cast<int>(size), MPI_UNSIGNED_CHAR, all.data(), static_cast<int>(size),
             MPI_UNSIGNED_CHAR, 0, MPI_COMM_WORLD);
}

void scatter_from_leader(const std::function<void(int, std::vector<unsigned char>&)>& produce,
                         std::vector<unsigned char>& mine) {
  if (ranks == 1) return;
  if (my_rank != 0) {
    receive_bytes(mine, 0);
    return;
  }
  std::vector<unsigned char> bytes;
  for (int r = 1; r < ranks; ++r) {
    produce(r, bytes);
    send_bytes(bytes, r);
  }
}

void broadcast_from_leader(std::vector<unsigned char>& bytes) {
  if (ranks == 1) return;
  uint64_t size = bytes.size();
  MPI_Bcast(&size, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
  bytes.resize(size);
  // Every rank runs the same loop on the broadcast size, so the pieces match.
  for (std::size_t at = 0; at < size; at += PIECE) {
    const std::size_t n = size - at < PIECE ? size - at : PIECE;
    MPI_Bcast(bytes.data() + at, static_cast<int>(n), MPI_UNSIGNED_CHAR, 0, MPI_COMM_WORLD);
  }
}

#else  // one rank: this process

void ranks_init(int*, char***) {}
int rank() {
  return 0;
}
int rank_count() {
  return 1;
}
void ranks_finish() {}
void ranks_exit(int) {}
void send_command(RankCommand) {}
RankCommand receive_command() {
  return RankCommand::final;
}
void max_all(uint32_t*, int) {}
namespace {
std::vector<uint32_t> posted_values;
}  // namespace
void post_max(const uint32_t* values, int count) {
  // Kept until wait_posted, which copies `count` values back; that count must not exceed this one.
  posted_values.assign(values, values + count);
}
void wait_posted(uint32_t* values, int count) {
  std::memcpy(values, posted_values.data(), static_cast<std::size_t>(count) * sizeof *values);
}
void progress_posted() {}
uint64_t sum_all(uint64_t value) {
  return value;
}
void gather_to_leader(const std::vector<unsigned char>&,
                      const std::function<void(const unsigned char*, std::size_t)>&) {}
void broadcast_from_leader(std::vector<unsigned char>&) {}
uint32_t broadcast_value(uint32_t value) {
  return value;
}
void reduce_along_tree(const std::function<void(std::vector<unsigned char>&)>&,
                       const std::function<void(int, const unsigned char*, std::size_t)>&) {}
void gather_records(const void* mine, std::size_t size, std::vector<unsigned char>& all) {
  // One rank: `all` is just this rank's record.
  all.assign(static_cast<const unsigned char*>(mine),
             static_cast<const unsigned char*>(mine) + size);
}
void scatter_from_leader(const std::function<void(int, std::vector<unsigned char>&)>&,
                         std::vector<unsigned char>&) {}

#endif

}  // namespace ondrix::runtime
