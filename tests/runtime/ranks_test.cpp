// How the blocks of a run are shared among ranks, how many rays the ranks have
// committed after a number of rounds, and the tree along which their results are added.
#include "runtime/ranks.h"

#include <gtest/gtest.h>

#include "runtime/blocks.h"

namespace {

using ondrix::runtime::block_share;
using ondrix::runtime::rays_committed;
using ondrix::runtime::tree_steps;

TEST(Ranks, SharesAreContiguousInRankOrderAndDifferByOneAtMost) {
  struct Case {
    uint64_t blocks;
    int ranks;
    std::vector<uint64_t> firsts;  // then the end
  };
  const Case cases[] = {
      {10, 1, {0, 10}},
      {10, 2, {0, 5, 10}},
      {7, 2, {0, 3, 7}},
      {7, 3, {0, 2, 4, 7}},
      {2, 3, {0, 0, 1, 2}},
      {0, 2, {0, 0, 0}},
      {10000000000, 3, {0, 3333333333, 6666666666, 10000000000}},
  };
  for (const Case& c : cases)
    for (int r = 0; r < c.ranks; ++r) {
      const auto share = block_share(c.blocks, r, c.ranks);
      EXPECT_EQ(share.first, c.firsts[static_cast<size_t>(r)]) << c.blocks << "/" << c.ranks;
      EXPECT_EQ(share.end, c.firsts[static_cast<size_t>(r) + 1]) << c.blocks << "/" << c.ranks;
    }
}

// 25000 rays: blocks of 10000, 10000 and 5000.
TEST(Ranks, CommittedRaysCountEveryRanksBlocksOfTheRoundsDone) {
  struct Case {
    uint64_t rays;
    int ranks;
    uint64_t rounds, committed;
  };
  const Case cases[] = {
      {25000, 1, 0, 0},     {25000, 1, 1, 10000}, {25000, 1, 2, 20000}, {25000, 1, 3, 25000},
      {25000, 1, 9, 25000}, {25000, 2, 1, 20000}, {25000, 2, 2, 25000}, {25000, 3, 1, 25000},
      {25000, 4, 1, 25000}, {40000, 3, 1, 30000}, {40000, 3, 2, 40000}, {0, 2, 1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rays_committed(c.rays, c.ranks, c.rounds), c.committed)
        << c.rays << " rays, " << c.ranks << " ranks, " << c.rounds << " rounds";
}

// Six ranks: ((0+1)+(2+3))+(4+5). Each rank hands its sum on once, after adding its own
// subtree's, and the leader adds one sum per level.
TEST(Ranks, TheTreeOfSixRanksAddsInPairs) {
  using Steps = std::vector<std::pair<bool, int>>;  // receive?, partner
  const Steps expected[] = {
      {{true, 1}, {true, 2}, {true, 4}},  // rank 0
      {{false, 0}},
      {{true, 3}, {false, 0}},
      {{false, 2}},
      {{true, 5}, {false, 0}},
      {{false, 4}},
  };
  for (int r = 0; r < 6; ++r) {
    Steps got;
    for (const auto& s : tree_steps(r, 6)) got.emplace_back(s.receive, s.partner);
    EXPECT_EQ(got, expected[r]) << "rank " << r;
  }
}

// For every rank count up to 1000, the steps played as messages: each rank goes through
// its steps in order, a receive completing when its partner's next step is the matching
// send. Every rank ends (no rank waits for a sum that never comes), each but the leader
// hands its sum on once, and the leader ends with every rank's, in rank order (event
// rows appended on the way keep it), having received ceil(log2 M) sums.
TEST(Ranks, TheTreeReachesEveryRankOnceInFewSteps) {
  for (int ranks = 1; ranks <= 1000; ++ranks) {
    const auto n = static_cast<std::size_t>(ranks);
    std::vector<std::vector<ondrix::runtime::TreeStep>> steps(n);
    std::vector<std::vector<int>> holds(n);
    for (int r = 0; r < ranks; ++r) {
      steps[static_cast<std::size_t>(r)] = tree_steps(r, ranks);
      holds[static_cast<std::size_t>(r)] = {r};
    }
    std::vector<std::size_t> at(n, 0);
    for (bool moved = true; moved;) {
      moved = false;
      for (std::size_t r = 0; r < n; ++r) {
        if (at[r] == steps[r].size() || !steps[r][at[r]].receive) continue;
        const auto from = static_cast<std::size_t>(steps[r][at[r]].partner);
        if (at[from] + 1 != steps[from].size() || steps[from][at[from]].receive ||
            steps[from][at[from]].partner != static_cast<int>(r))
          continue;
        holds[r].insert(holds[r].end(), holds[from].begin(), holds[from].end());
        ++at[r];
        ++at[from];
        moved = true;
      }
    }
    for (std::size_t r = 0; r < n; ++r)
      ASSERT_EQ(at[r], steps[r].size()) << ranks << " ranks: rank " << r << " waits";
    std::vector<int> all(n);
    for (int r = 0; r < ranks; ++r) all[static_cast<std::size_t>(r)] = r;
    EXPECT_EQ(holds[0], all) << ranks << " ranks";
    std::size_t levels = 0;
    while ((std::size_t{1} << levels) < n) ++levels;
    EXPECT_EQ(steps[0].size(), levels) << ranks << " ranks";
  }
}

}  // namespace
