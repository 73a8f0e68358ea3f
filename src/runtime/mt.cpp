// runtime/mt.cpp: MT19937 seeding and state regeneration.
#include "runtime/mt.h"

namespace ondrix::runtime {

namespace {
RandomStream g_process_stream;
}  // namespace

constinit thread_local RandomStream* bound_stream = &g_process_stream;

RandomStream& process_stream() {
  return g_process_stream;
}

namespace {
constexpr int M = 397;
constexpr uint64_t MATRIX_A = 0x9908b0dfUL;
constexpr uint64_t UPPER_MASK = 0x80000000UL;
constexpr uint64_t LOWER_MASK = 0x7fffffffUL;
}  // namespace

void mt_refill(MtState& s) {
  static const uint64_t mag01[2] = {0x0UL, MATRIX_A};
  uint64_t* mt = s.mt;
  if (s.mti == MT_N + 1) mt_seed(s, 5489UL);
  int kk = 0;
  uint64_t y;
  for (; kk < MT_N - M; kk++) {
    y = (mt[kk] & UPPER_MASK) | (mt[kk + 1] & LOWER_MASK);
    mt[kk] = mt[kk + M] ^ (y >> 1) ^ mag01[y & 0x1UL];
  }
  for (; kk < MT_N - 1; kk++) {
    y = (mt[kk] & UPPER_MASK) | (mt[kk + 1] & LOWER_MASK);
    mt[kk] = mt[kk + (M - MT_N)] ^ (y >> 1) ^ mag01[y & 0x1UL];
  }
  y = (mt[MT_N - 1] & UPPER_MASK) | (mt[0] & LOWER_MASK);
  mt[MT_N - 1] = mt[M - 1] ^ (y >> 1) ^ mag01[y & 0x1UL];
  s.mti = 0;
}

void mt_seed(MtState& s, uint64_t seed) {
  uint64_t* mt = s.mt;
  mt[0] = seed & 0xffffffffUL;
  for (int i = 1; i < MT_N; i++) {
    mt[i] = (1812433253UL * (mt[i - 1] ^ (mt[i - 1] >> 30)) + static_cast<uint64_t>(i));
    mt[i] &= 0xffffffffUL;
  }
  s.mti = MT_N;
}

void mt_seed_by_array(MtState& s, const uint64_t key[], int length) {
  uint64_t* mt = s.mt;
  mt_seed(s, 19650218UL);
  int i = 1, j = 0;
  for (int k = (MT_N > length ? MT_N : length); k; k--) {
    mt[i] =
        (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525UL)) + key[j] + static_cast<uint64_t>(j);
    mt[i] &= 0xffffffffUL;
    i++;
    j++;
    if (i >= MT_N) {
      mt[0] = mt[MT_N - 1];
      i = 1;
    }
    if (j >= length) j = 0;
  }
  for (int k = MT_N - 1; k; k--) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941UL)) - static_cast<uint64_t>(i);
    mt[i] &= 0xffffffffUL;
    i++;
    if (i >= MT_N) {
      mt[0] = mt[MT_N - 1];
      i = 1;
    }
  }
  mt[0] = 0x80000000UL;  // non-zero initial array
}

}  // namespace ondrix::runtime

void mt_srandom(uint64_t seed) {
  ondrix::runtime::mt_seed(ondrix::runtime::bound_stream->mt, seed);
}

void init_by_array(const uint64_t key[], int length) {
  ondrix::runtime::mt_seed_by_array(ondrix::runtime::bound_stream->mt, key, length);
}
