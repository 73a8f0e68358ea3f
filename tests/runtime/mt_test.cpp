#include "runtime/mt.h"

#include <gtest/gtest.h>

#include <random>

TEST(Mt19937, UnseededAndDefaultSeedGiveReferenceStream) {
  // First output of the reference generator seeded with 5489.
  EXPECT_EQ(mt_random(), 3499211612u);
  mt_srandom(5489);
  EXPECT_EQ(mt_random(), 3499211612u);
}

TEST(Mt19937, InitByArrayMatchesReferenceOutputs) {
  const uint64_t key[] = {0x123, 0x234, 0x345, 0x456};
  init_by_array(key, 4);
  const uint64_t expected[] = {1067595299u, 955945823u, 477289528u, 4107218783u, 4228976476u};
  for (uint64_t e : expected) EXPECT_EQ(mt_random(), e);
}

TEST(Mt19937, LongStreamsMatchStandardLibrary) {
  for (uint64_t seed : {1ull, 5489ull, 42ull, 4294967295ull, 4294967297ull}) {
    mt_srandom(seed);
    std::mt19937 ref(static_cast<std::mt19937::result_type>(seed & 0xffffffffu));
    for (int i = 0; i < 10000; ++i) {
      ASSERT_EQ(mt_random(), ref()) << "seed " << seed << " output " << i;
    }
  }
}

TEST(Mt19937, HighBitsOfSeedAreIgnored) {
  mt_srandom(4294967297ull);
  const uint64_t a = mt_random();
  mt_srandom(1);
  EXPECT_EQ(a, mt_random());
}
