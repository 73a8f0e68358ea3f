// runtime/blocks.cpp: the block scheduler of parallel runs.
//
// The calling (main) thread traces blocks like the others and alone commits: after each
// block it adds every finished block in order, then acts on recorded signals. The other
// threads block the asynchronous signals, so that the handler runs on the main thread.
// At most `window` blocks are taken ahead of the commit, which bounds the memory held by
// traced blocks that wait for their turn.
//
// Under several ranks each traces its share of the blocks, and the ranks go in rounds:
// every commit ends one. Every MEETING_ROUNDS rounds, and after the last, the ranks meet:
// each posts the signals it received, and all take the counts posted at the meeting
// before, which every rank has by then. When they grew, the leader acts on them while the
// others serve its saves; otherwise no rank waits for another. So each save holds the same
// blocks of every rank whatever the thread counts.
#include "runtime/blocks.h"

#include <pthread.h>
#include <sched.h>

#include <condition_variable>
#include <cstring>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/mt.h"
#include "runtime/messages.h"
#include "runtime/phases.h"
#include "runtime/ranks.h"
#include "runtime/run.h"
#include "runtime/signals.h"

namespace ondrix::runtime {

void seed_block(RandomStream& stream, int64_t seed, uint64_t block) {
  const uint64_t key[2] = {static_cast<uint64_t>(seed) & 0xffffffffUL, block & 0xffffffffUL};
  mt_seed_by_array(stream.mt, key, 2);
  stream.norm_saved = false;
  stream.norm_b = stream.norm_s = 0;
}

unsigned thread_count(int asked) {
  if (asked > 0) return static_cast<unsigned>(asked);
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

uint64_t block_count(uint64_t rays) {
  return rays / BLOCK_RAYS + (rays % BLOCK_RAYS != 0);
}

uint64_t rays_committed(uint64_t rays, int ranks, uint64_t rounds) {
  const uint64_t blocks = block_count(rays);
  const auto start = [&](uint64_t block) { return block < blocks ? block * BLOCK_RAYS : rays; };
  uint64_t sum = 0;
  for (int r = 0; r < ranks; ++r) {
    const BlockShare share = block_share(blocks, r, ranks);
    const uint64_t done = share.end - share.first < rounds ? share.end : share.first + rounds;
    sum += start(done) - start(share.first);
  }
  return sum;
}

namespace {

// What the run's blocks keep between rounds.
struct BlocksPart {
  uint64_t rounds_committed = 0;  // of the running or last scheduler
  void (*progress_hook)(void*, uint64_t, uint64_t) = nullptr;
  void* progress_context = nullptr;
  // The leader's checkpoint requests: posted as slot 0 of the signal counts (no signal has
  // number 0), and those the ranks agreed on.
  uint32_t checkpoints_asked = 0, checkpoints_agreed = 0, checkpoints_done = 0;
};
BlocksPart& blocks_part() {
  return run_part<BlocksPart>();
}

}  // namespace

void set_progress_hook(void (*hook)(void* context, uint64_t done, uint64_t asked), void* context) {
  BlocksPart& b = blocks_part();
  b.progress_hook = hook;
  b.progress_context = context;
}

void reset_blocks() {
  BlocksPart& b = blocks_part();
  b.rounds_committed = 0;
  b.checkpoints_asked = b.checkpoints_agreed = b.checkpoints_done = 0;
}

void request_checkpoint() {
  BlocksPart& b = blocks_part();
  if (b.checkpoints_asked == b.checkpoints_agreed) ++b.checkpoints_asked;
}

bool checkpoint_agreed() {
  BlocksPart& b = blocks_part();
  if (b.checkpoints_done == b.checkpoints_agreed) return false;
  b.checkpoints_done = b.checkpoints_agreed;
  return true;
}

uint64_t committed_end(int r) {
  const BlockShare share = block_share(block_count(zqrun().zqncount), r, rank_count());
  const uint64_t size = share.end - share.first;
  const uint64_t rounds = blocks_part().rounds_committed;
  return share.first + (rounds < size ? rounds : size);
}

namespace {

class Scheduler {
 public:
  Scheduler(const InstrumentPhases& in, unsigned threads, uint64_t first)
      : in_(in),
        total_(zqrun().zqncount),
        ranks_(rank_count()),
        share_(block_share(block_count(total_), rank(), ranks_)),
        rounds_((block_count(total_) + static_cast<uint64_t>(ranks_) - 1) /
                static_cast<uint64_t>(ranks_)),
        blocks_(share_.end),
        rounds_done_(first > share_.first ? first - share_.first : 0),
        next_(share_.first + rounds_done_),
        committed_(next_) {
    window_ = 2 * static_cast<uint64_t>(threads);
    slots_.resize(window_);
    for (Slot& s : slots_) s.result = in_.new_block();
    for (unsigned i = 0; i < threads; ++i) tracers_.push_back(in_.new_tracer());
    blocks_part().rounds_committed = rounds_done_;
  }

  void run() {
    // Starts the progress meter's clock; a resumed run's meter goes on where it was.
    if (leader() && in_.committed != nullptr && rounds_done_ == 0) in_.committed();
    start_helpers();
    while (committed_ < blocks_) {
      const bool did_commit = commit_finished();
      if (committed_ >= blocks_) break;
      uint64_t k = 0;
      bool take = false;
      {
        std::unique_lock lock(mu_);
        if (next_ < blocks_ && next_ < committed_ + window_) {
          k = next_++;
          take = true;
        } else if (!did_commit) {
          cv_.wait(lock, [&] { return slot(committed_).done; });
        }
      }
      if (take) trace(*tracers_[0], k);
    }
    stop_helpers();
    // A share shorter than the longest: the others still have rounds to go.
    while (rounds_done_ < rounds_) end_round();
    if (ranks_ > 1 && !leader()) serve_until_final();
  }

 private:
  struct Slot {
    std::unique_ptr<BlockResult> result;
    bool done = false;
  };

  Slot& slot(uint64_t block) { return slots_[block % window_]; }

  void trace(BlockTracer& tracer, uint64_t block) {
    const uint64_t first = block * BLOCK_RAYS;
    const uint64_t rays = total_ - first < BLOCK_RAYS ? total_ - first : BLOCK_RAYS;
    Slot& s = slot(block);
    tracer.trace(block, rays, *s.result);
    s.result->rays = rays;
    {
      std::lock_guard lock(mu_);
      s.done = true;
    }
    cv_.notify_all();
  }

  // Commits the finished blocks that are next in order; true when it committed any.
  bool commit_finished() {
    bool any = false;
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (committed_ >= blocks_ || !slot(committed_).done) break;
      }
      Slot& s = slot(committed_);
      in_.commit(*s.result);
      {
        std::lock_guard lock(mu_);
        s.done = false;
        ++committed_;
      }
      cv_.notify_all();
      any = true;
      end_round();
    }
    return any;
  }

  // After this rank's commit of the round, or after its share is done.
  void end_round() {
    blocks_part().rounds_committed = ++rounds_done_;
    // Every rank's blocks of the rounds done so far.
    zqrun().zqrun_num = rays_committed(total_, ranks_, rounds_done_);
    if (ranks_ == 1) {
      act();
      return;
    }
    if (rounds_done_ % MEETING_ROUNDS != 0 && rounds_done_ < rounds_) {
      progress_posted();
      return;
    }
    if (posted_) agree_posted();
    uint32_t counts[SIGNAL_SLOTS];
    zqsig_received(counts);
    counts[0] = leader() ? blocks_part().checkpoints_asked : 0;
    post_max(counts, SIGNAL_SLOTS);
    posted_ = true;
    // After the last round nothing may stay in flight: what every rank has now is acted on.
    if (rounds_done_ == rounds_) agree_posted();
  }

  // At a meeting, on every rank: the counts posted at the one before.
  void agree_posted() {
    uint32_t agreed[SIGNAL_SLOTS];
    wait_posted(agreed, SIGNAL_SLOTS);
    posted_ = false;
    const bool grew = std::memcmp(agreed, agreed_, sizeof agreed) != 0;
    std::memcpy(agreed_, agreed, sizeof agreed);
    if (!leader()) {
      if (grew) serve_round();
      return;
    }
    blocks_part().checkpoints_agreed = agreed[0];
    // Also when nothing grew: signals that came only to the leader wait for the agreement.
    zqsig_agree(agreed);
    act();
    if (grew) send_command(RankCommand::next);
  }

  // The leader: the progress meter and the signals agreed on.
  void act() {
    if (in_.committed != nullptr) in_.committed();
    const BlocksPart& b = blocks_part();
    if (b.progress_hook != nullptr) b.progress_hook(b.progress_context, zqrun().zqrun_num, total_);
    if (zqsig_pending()) {
      // No tracer runs while a signal saves or stops the run.
      const bool running = !helpers_.empty();
      stop_helpers();
      zqsig_act_at_commit();
      if (running) start_helpers();
    }
  }

  // A rank other than the leader: the leader's saves of this round, or the end.
  void serve_round() {
    for (;;) {
      switch (receive_command()) {
        case RankCommand::next:
          return;
        case RankCommand::save:
          zqsave(nullptr);
          break;
        case RankCommand::final:
          stop_helpers();
          if (zqsig_begin_finally()) zqfinally();
          zq_exit(0);
      }
    }
  }

  // After the last round: the leader's saves until the final one, which the run frame
  // then serves with zqfinally.
  void serve_until_final() {
    for (RankCommand c; (c = receive_command()) != RankCommand::final;)
      if (c == RankCommand::save) zqsave(nullptr);
  }

  void helper(BlockTracer& tracer) {
    for (;;) {
      uint64_t k = 0;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock,
                 [&] { return stopping_ || next_ >= blocks_ || next_ < committed_ + window_; });
        if (stopping_ || next_ >= blocks_) return;
        k = next_++;
      }
      trace(tracer, k);
    }
  }

  void start_helpers() {
    sigset_t async, old;
    sigemptyset(&async);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2}) sigaddset(&async, sig);
    pthread_sigmask(SIG_BLOCK, &async, &old);
    for (std::size_t i = 1; i < tracers_.size(); ++i)
      helpers_.emplace_back([this, i] { helper(*tracers_[i]); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  void stop_helpers() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (std::thread& t : helpers_) t.join();
    helpers_.clear();
    std::lock_guard lock(mu_);
    stopping_ = false;
  }

  const InstrumentPhases& in_;
  const uint64_t total_;
  const int ranks_;
  const BlockShare share_;  // this rank's blocks
  const uint64_t rounds_;   // one per block of the longest share
  const uint64_t blocks_;   // end of this rank's share
  uint64_t rounds_done_;
  uint64_t window_ = 0;
  std::vector<Slot> slots_;
  std::vector<std::unique_ptr<BlockTracer>> tracers_;
  std::vector<std::thread> helpers_;
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t next_;       // next block to hand out
  uint64_t committed_;  // next block to commit
  bool stopping_ = false;
  bool posted_ = false;                 // counts posted at the last meeting, not yet agreed
  uint32_t agreed_[SIGNAL_SLOTS] = {};  // the counts agreed at the last meeting
};

}  // namespace

void run_blocks(const InstrumentPhases& instrument, unsigned threads, uint64_t first) {
  Scheduler scheduler(instrument, threads, first);
  scheduler.run();
}

}  // namespace ondrix::runtime
