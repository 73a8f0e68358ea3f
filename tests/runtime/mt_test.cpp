/*
 * Checks the program's 32-bit Mersenne Twister against known reference outputs and std::mt19937.
 * The checks cover the unseeded stream, seeding from a key array, long streams for several seeds,
 * and the dropping of seed bits above 32. They also cover the narrow and wide state refills,
 * together with their conversion of each output to a double in [0, 1). The free functions
 * mt_srandom, mt_random and init_by_array share one generator state, so each test seeds it before
 * comparing. The only exception is the first check, which reads the unseeded stream.
 */
#include "runtime/mt.h"

#include <gtest/gtest.h>

#include <bit>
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
    // std::mt19937 takes a 32-bit seed, so the seed is masked; 4294967297 = 2^32 + 1 becomes 1,
    // and the stream still matching shows mt_srandom drops the same bits.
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

// Both ways of regenerating the state give the reference stream, refill after refill,
// and beside each output its value times 2^-32.
TEST(Mt19937, NarrowAndWideRefillsGiveTheReferenceStream) {
  using ondrix::runtime::MT_N;
  using ondrix::runtime::MtState;
  // Each refill routine is listed with whether it can run here; the wide one is exercised only
  // when mt_refill_wide_available reports true.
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
      // Three refills per seed show that each regenerated block of MT_N outputs continues
      // correctly from the state the previous block left.
      for (int refill = 0; refill < 3; ++refill) {
        way.refill(s);
        for (int i = 0; i < MT_N; ++i) {
          const uint32_t want = ref();
          ASSERT_EQ(s.out[i], want)
              << way.name << " seed " << seed << " refill " << refill << " output " << i;
          // out times 2^-32 is exact for every 32-bit integer, so the bits must match; for
          // example, 0xffffffff gives 1 - 2^-32, never 1.0.
          ASSERT_EQ(std::bit_cast<uint64_t>(s.unit[i]),
                    std::bit_cast<uint64_t>(static_cast<double>(want) * 0x1p-32))
              << way.name << " seed " << seed << " refill " << refill << " output " << i;
        }
      }
    }
  }
}

// The unit values are exact at the edges of the conversion (0, the sign bit, 2^32 - 1).
TEST(Mt19937, UnitValuesAreExactAtTheEdges) {
  alignas(32) const uint32_t out[8] = {0u,          1u,          0x7fffffffu, 0x80000000u,
                                       0x80000001u, 0xfffffffeu, 0xffffffffu, 2024u};
  double narrow[8], wide[8];
  // The narrow conversion is called on four values at a time, hence two calls; the wide one is
  // called once for all eight.
  ondrix::runtime::mt_units_narrow(out, narrow);
  ondrix::runtime::mt_units_narrow(out + 4, narrow + 4);
  const bool has_wide = ondrix::runtime::mt_refill_wide_available();
  if (has_wide) ondrix::runtime::mt_units_wide(out, wide);
  for (int i = 0; i < 8; ++i) {
    const uint64_t want = std::bit_cast<uint64_t>(static_cast<double>(out[i]) * 0x1p-32);
    EXPECT_EQ(std::bit_cast<uint64_t>(narrow[i]), want) << out[i];
    if (has_wide) {
      EXPECT_EQ(std::bit_cast<uint64_t>(wide[i]), want) << out[i];
    }
  }
}
