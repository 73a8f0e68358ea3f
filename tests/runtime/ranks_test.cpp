// How the blocks of a run are shared among ranks, and how many rays the ranks have
// committed after a number of rounds.
#include "runtime/ranks.h"

#include <gtest/gtest.h>

#include "runtime/blocks.h"

namespace {

using ondrix::runtime::block_share;
using ondrix::runtime::rays_committed;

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

}  // namespace
