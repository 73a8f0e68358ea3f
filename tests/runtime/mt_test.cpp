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

// Both ways of regenerating the state give the reference stream, refill after refill.
TEST(Mt19937, NarrowAndWideRefillsGiveTheReferenceStream) {
  using ondrix::runtime::MT_N;
  using ondrix::runtime::MtState;
  struct Way {
    const char* name;
    void (*refill)(MtState&);
    bool available;
  } const ways[] = {
      {"narrow", ondrix::runtime::mt_refill_narrow, true},
      {"wide", ondrix::runtime::mt_refill_wide, ondrix::runtime::mt_refill_wide_available()},
  };
  for (const Way& way : ways) {
    if (!way.available) continue;
    for (uint64_t seed : {0ull, 5489ull, 2024ull, 4294967295ull}) {
      MtState s;
      ondrix::runtime::mt_seed(s, seed);
      std::mt19937 ref(static_cast<std::mt19937::result_type>(seed));
      for (int refill = 0; refill < 3; ++refill) {
        way.refill(s);
        for (int i = 0; i < MT_N; ++i)
          ASSERT_EQ(s.out[i], ref())
              << way.name << " seed " << seed << " refill " << refill << " output " << i;
      }
    }
  }
}
