// runtime/ranks.h: the processes of a run started by mpirun, one rank each. Rank 0 leads:
// it alone prints, writes files and acts on signals; every other rank traces its share of
// the blocks and hands its results to the leader at each save. Without MPI in the build, or
// in a process that mpirun did not start, the process is the run's one rank and nothing
// here communicates. All MPI calls of the program are in ranks.cpp, on the main thread.
#ifndef ONDRIX_RUNTIME_RANKS_H
#define ONDRIX_RUNTIME_RANKS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace ondrix::runtime {

// Starts MPI when the environment says that mpirun started this process. A rank other
// than 0 sends its standard output to /dev/null: the leader prints for the run.
void ranks_init(int* argc, char*** argv);
// This process's rank (0 without MPI) and the number of ranks (1 without MPI).
int rank();
int rank_count();
inline bool leader() {
  return rank() == 0;
}

// The end of this rank after a complete run (every rank calls it). Nothing without MPI.
void ranks_finish();
// The end of this rank by zq_exit: status 0 is a common end (help, a stop that every rank
// takes); any other status ends every rank of the run with it.
void ranks_exit(int status);

// What the leader asks of the other ranks, which wait for it between two rounds of blocks
// and after their last one.
enum class RankCommand : int32_t {
  next,   // nothing (more) this round
  save,   // hand over the results for a save
  final,  // hand over the results for the final save, then end
};
// Leader: sends `command` to every other rank; nothing with one rank.
void send_command(RankCommand command);
// Other ranks: the leader's next command.
RankCommand receive_command();

// Every rank's values[0..count) become the largest of all ranks' (collective).
void max_all(uint32_t* values, int count);
// The same without waiting: post_max hands this rank's values over and returns at once;
// wait_posted, called by every rank later, gives the largest of all ranks' (it waits only
// for a rank that has not posted yet). progress_posted, cheap, lets a posted one move on
// while the rank traces. One at a time.
void post_max(const uint32_t* values, int count);
void wait_posted(uint32_t* values, int count);
void progress_posted();
// The sum over all ranks of `value` (collective).
uint64_t sum_all(uint64_t value);

// Collective: every rank but the leader sends `mine`; the leader hands the bytes of ranks
// 1, 2, ... to `take`, in rank order, one at a time. Nothing with one rank.
void gather_to_leader(const std::vector<unsigned char>& mine,
                      const std::function<void(const unsigned char* data, std::size_t size)>& take);
// Collective: every rank's `bytes` become the leader's. Nothing with one rank.
void broadcast_from_leader(std::vector<unsigned char>& bytes);
// Collective: the leader's `value` for every rank.
uint32_t broadcast_value(uint32_t value);

// One step of the reduction tree for rank `r`: in step s = 1, 2, 4, ..., a rank that is a
// multiple of 2s adds the sum of rank r + s (when there is one), and a rank that is s above
// a multiple of 2s hands its sum to r - s and is done. The tree depends on the rank count
// only; the leader adds ceil(log2 ranks) sums, one at a time.
struct TreeStep {
  bool receive;  // add the sum of `partner`; else hand this rank's sum to it
  int partner;
};
std::vector<TreeStep> tree_steps(int r, int ranks);

// Collective: sums along the tree. A rank hands over `pack` (called once, when its sum is
// complete) and calls `add` for each sum it receives, in the tree's order; afterwards the
// leader has added every rank's. Nothing with one rank.
void reduce_along_tree(
    const std::function<void(std::vector<unsigned char>& out)>& pack,
    const std::function<void(int from, const unsigned char* data, std::size_t size)>& add);

// Collective: the leader gets `size` bytes of every rank, in rank order (its own first).
void gather_records(const void* mine, std::size_t size, std::vector<unsigned char>& all);
// Collective: the leader calls `produce` for ranks 1, 2, ... in turn and sends each its
// bytes; every other rank receives its own into `mine`. Nothing with one rank.
void scatter_from_leader(const std::function<void(int r, std::vector<unsigned char>& out)>& produce,
                         std::vector<unsigned char>& mine);

// The blocks [first, end) of the `blocks` blocks of a run that rank `r` of `ranks` traces:
// contiguous shares in rank order whose sizes differ by one at most.
struct BlockShare {
  uint64_t first, end;
};
BlockShare block_share(uint64_t blocks, int r, int ranks);

}  // namespace ondrix::runtime

#endif
