// runtime/blocks.h: parallel runs. The rays are split into blocks of a fixed size,
// numbered from 0; block k is traced with its own generator stream, seeded by
// init_by_array with the key {seed, k}, by whichever thread takes it. A block's results
// are kept apart and added to the run's results strictly in block order (the commit),
// so that the run gives the same bits for any number of threads.
#ifndef ONDRIX_RUNTIME_BLOCKS_H
#define ONDRIX_RUNTIME_BLOCKS_H

#include <cstdint>

namespace ondrix::runtime {

struct RandomStream;

// Rays per block: small enough that signals and saves, which act between commits, stay
// prompt, and that a block's recorded results stay small.
inline constexpr uint64_t BLOCK_RAYS = 10000;
// Under several ranks, the rounds from one meeting of the ranks to the next (and the last
// round). At a meeting each rank posts its signal counts without waiting and goes on
// tracing; at the next one every rank has the counts of all and acts on them, at the same
// block. A rank thus waits only for one that is more than a meeting behind.
inline constexpr uint64_t MEETING_ROUNDS = 16;

// Under several ranks, the leader: asks for a checkpoint without a save. It comes with the
// counts the leader posts at the next meeting, and checkpoint_agreed is true once, at the
// meeting after that, when every rank takes part.
void request_checkpoint();
bool checkpoint_agreed();

// What one block added, kept until it is committed. The instrument derives its own.
class BlockResult {
 public:
  virtual ~BlockResult() = default;
  uint64_t rays = 0;  // rays the block traced
};

// The ray state and scratch results of one thread.
class BlockTracer {
 public:
  virtual ~BlockTracer() = default;
  // Traces block `block`, `rays` rays, into `out` (which it first clears), drawing from
  // the block's own stream (seed_block).
  virtual void trace(uint64_t block, uint64_t rays, BlockResult& out) = 0;
};

// Seeds `stream` for block `block` of the run with `seed`: key {seed, block} (low 32
// bits of each), and no saved Gaussian partner.
void seed_block(RandomStream& stream, int64_t seed, uint64_t block);

// Threads the run uses for `asked` (--threads): 0 is one per available core.
unsigned thread_count(int asked);

// Blocks of a run of `rays` rays (the last one may be short).
uint64_t block_count(uint64_t rays);
// Rays committed by `ranks` ranks (runtime/ranks.h) after `rounds` rounds, in each of which
// every rank commits the next block of its share, if any is left.
uint64_t rays_committed(uint64_t rays, int ranks, uint64_t rounds);

// The end of the committed part of rank `r`'s share of the blocks (block_share) during
// and after run_blocks: the ranks commit in rounds and meet every MEETING_ROUNDS of them,
// and the leader saves only at a meeting, while every rank waits there.
uint64_t committed_end(int r);

// The run's progress hook (RunHooks), called after each commit; null: none.
void set_progress_hook(void (*hook)(void* context, uint64_t done, uint64_t asked), void* context);
// Forgets the last scheduler's rounds, for a new run.
void reset_blocks();

struct InstrumentPhases;
// Traces zqncount rays in blocks with `threads` threads (the calling thread is one of
// them) and commits them in order, acting on signals and the progress meter between
// commits; zqrun_num counts the committed rays. Returns when every block is committed
// (a stop by signal ends the process from within). A resumed run starts at block
// `first`, with the rays of the blocks before it in zqrun_num. Under several ranks: this
// rank's share of the blocks (from `first` when that lies in it), zqrun_num counting those
// of every rank; a rank other than the leader returns once the leader has begun the final
// save, which it then serves with zqfinally.
void run_blocks(const InstrumentPhases& instrument, unsigned threads, uint64_t first = 0);

}  // namespace ondrix::runtime

#endif
