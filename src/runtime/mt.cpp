// runtime/mt.cpp: MT19937 seeding and state regeneration.
#include "runtime/mt.h"

#include "runtime/run.h"

#include <cstring>

#include <immintrin.h>

namespace ondrix::runtime {

RandomStream& process_stream() {
  return zqrun().stream;
}

namespace {
constexpr int M = 397;
constexpr uint32_t MATRIX_A = 0x9908b0dfU;
constexpr uint32_t UPPER_MASK = 0x80000000U;
constexpr uint32_t LOWER_MASK = 0x7fffffffU;

using Words = uint32_t __attribute__((vector_size(16)));

Words load(const uint32_t* p) {
  Words w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Word kk of the next state from words kk, kk + 1 and the one M ahead (cyclically);
// MATRIX_A enters where y is odd.
template <typename W>
inline W twist(W a, W b, W ahead) {
  const W y = (a & UPPER_MASK) | (b & LOWER_MASK);
  return ahead ^ (y >> 1) ^ (-(y & 1U) & MATRIX_A);
}

// The output of a state word.
template <typename W>
inline W temper(W y) {
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680U;
  y ^= (y << 15) & 0xefc60000U;
  return y ^ (y >> 18);
}

constexpr double TWO_M32 = 0x1p-32;

// Renews word kk, its output and unit value from the old words kk, kk + 1 and `ahead`.
inline void renew1(MtState& s, int kk, uint32_t ahead) {
  s.mt[kk] = twist(s.mt[kk], s.mt[kk + 1 == MT_N ? 0 : kk + 1], ahead);
  s.out[kk] = temper(s.mt[kk]);
  s.unit[kk] = static_cast<double>(s.out[kk]) * TWO_M32;
}

using Bits = uint64_t __attribute__((vector_size(16)));
using Units = double __attribute__((vector_size(16)));

// Two outputs (as 64-bit lanes) times 2^-32: their 32 bits under the mantissa's top make
// 1 + u 2^-32, from which taking 1 leaves u 2^-32 exactly.
inline void store_units(double* dst, Bits u) {
  Units one_plus;
  const Bits bits = (u << 20) | 0x3ff0000000000000ULL;
  std::memcpy(&one_plus, &bits, sizeof one_plus);
  const Units v = one_plus - 1.0;
  std::memcpy(dst, &v, sizeof v);
}

// The unit values of four outputs.
inline void units4(Words o, double* dst) {
  const Words zero{};
  const Words lo = __builtin_shufflevector(o, zero, 0, 4, 1, 4);
  const Words hi = __builtin_shufflevector(o, zero, 2, 4, 3, 4);
  Bits low, high;
  std::memcpy(&low, &lo, sizeof low);
  std::memcpy(&high, &hi, sizeof high);
  store_units(dst, low);
  store_units(dst + 2, high);
}

// Four words at once; the three inputs are read before the output is written, as the
// word by word order reads them (words kk + 1 .. kk + 3 are still the old ones then).
inline void renew4(MtState& s, int kk, const uint32_t* ahead) {
  const Words w = twist(load(s.mt + kk), load(s.mt + kk + 1), load(ahead));
  std::memcpy(s.mt + kk, &w, sizeof w);
  const Words o = temper(w);
  std::memcpy(s.out + kk, &o, sizeof o);
  units4(o, s.unit + kk);
}

// The unit values of eight outputs: converted as signed after flipping the top bit
// (u - 2^31), scaled, and 1/2 added back; each step exact.
[[gnu::target("avx2")]] inline void units8(__m256i o, double* dst) {
  const __m256i flipped = _mm256_xor_si256(o, _mm256_set1_epi32(static_cast<int>(UPPER_MASK)));
  const __m256d scale = _mm256_set1_pd(TWO_M32), half = _mm256_set1_pd(0.5);
  const __m256d low = _mm256_cvtepi32_pd(_mm256_castsi256_si128(flipped));
  const __m256d high = _mm256_cvtepi32_pd(_mm256_extracti128_si256(flipped, 1));
  _mm256_storeu_pd(dst, _mm256_add_pd(_mm256_mul_pd(low, scale), half));
  _mm256_storeu_pd(dst + 4, _mm256_add_pd(_mm256_mul_pd(high, scale), half));
}

// Eight words at once with AVX2: the same integer operations as above, so the same words.
[[gnu::target("avx2")]] inline void renew8(MtState& s, int kk, const uint32_t* ahead) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.mt + kk));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.mt + kk + 1));
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ahead));
  const __m256i y =
      _mm256_or_si256(_mm256_and_si256(a, _mm256_set1_epi32(static_cast<int>(UPPER_MASK))),
                      _mm256_and_si256(b, _mm256_set1_epi32(static_cast<int>(LOWER_MASK))));
  // All ones where y is odd: its low bit moved to the top and spread right.
  const __m256i odd = _mm256_srai_epi32(_mm256_slli_epi32(y, 31), 31);
  const __m256i w =
      _mm256_xor_si256(_mm256_xor_si256(c, _mm256_srli_epi32(y, 1)),
                       _mm256_and_si256(odd, _mm256_set1_epi32(static_cast<int>(MATRIX_A))));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.mt + kk), w);
  __m256i o = _mm256_xor_si256(w, _mm256_srli_epi32(w, 11));
  o = _mm256_xor_si256(o, _mm256_and_si256(_mm256_slli_epi32(o, 7),
                                           _mm256_set1_epi32(static_cast<int>(0x9d2c5680U))));
  o = _mm256_xor_si256(o, _mm256_and_si256(_mm256_slli_epi32(o, 15),
                                           _mm256_set1_epi32(static_cast<int>(0xefc60000U))));
  o = _mm256_xor_si256(o, _mm256_srli_epi32(o, 18));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.out + kk), o);
  units8(o, s.unit + kk);
}

bool has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

}  // namespace

// Words 0 .. N - M - 1 take the one M ahead, not yet renewed; the rest the renewed one
// N - M behind, which lies at least eight words back.
void mt_refill_narrow(MtState& s) {
  uint32_t* mt = s.mt;
  int kk = 0;
  for (; kk + 4 <= MT_N - M; kk += 4) renew4(s, kk, mt + kk + M);
  for (; kk < MT_N - M; kk++) renew1(s, kk, mt[kk + M]);
  for (; kk + 4 <= MT_N - 1; kk += 4) renew4(s, kk, mt + kk + (M - MT_N));
  for (; kk < MT_N; kk++) renew1(s, kk, mt[kk + (M - MT_N)]);
}

[[gnu::target("avx2")]] void mt_refill_wide(MtState& s) {
  uint32_t* mt = s.mt;
  int kk = 0;
  for (; kk + 8 <= MT_N - M; kk += 8) renew8(s, kk, mt + kk + M);
  for (; kk < MT_N - M; kk++) renew1(s, kk, mt[kk + M]);
  for (; kk + 8 <= MT_N - 1; kk += 8) renew8(s, kk, mt + kk + (M - MT_N));
  for (; kk < MT_N; kk++) renew1(s, kk, mt[kk + (M - MT_N)]);
}

bool mt_refill_wide_available() {
  static const bool available = has_avx2();
  return available;
}

void mt_units_narrow(const uint32_t* out, double* unit) {
  units4(load(out), unit);
}

[[gnu::target("avx2")]] void mt_units_wide(const uint32_t* out, double* unit) {
  units8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(out)), unit);
}

void mt_refill(MtState& s) {
  if (s.mti == MT_N + 1) mt_seed(s, 5489UL);
  if (mt_refill_wide_available())
    mt_refill_wide(s);
  else
    mt_refill_narrow(s);
  s.mti = 0;
}

void mt_seed(MtState& s, uint64_t seed) {
  uint32_t* mt = s.mt;
  mt[0] = static_cast<uint32_t>(seed);
  for (int i = 1; i < MT_N; i++)
    mt[i] = 1812433253U * (mt[i - 1] ^ (mt[i - 1] >> 30)) + static_cast<uint32_t>(i);
  s.mti = MT_N;
}

void mt_seed_by_array(MtState& s, const uint64_t key[], int length) {
  uint32_t* mt = s.mt;
  mt_seed(s, 19650218UL);
  int i = 1, j = 0;
  for (int k = (MT_N > length ? MT_N : length); k; k--) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525U)) + static_cast<uint32_t>(key[j]) +
            static_cast<uint32_t>(j);
    i++;
    j++;
    if (i >= MT_N) {
      mt[0] = mt[MT_N - 1];
      i = 1;
    }
    if (j >= length) j = 0;
  }
  for (int k = MT_N - 1; k; k--) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941U)) - static_cast<uint32_t>(i);
    i++;
    if (i >= MT_N) {
      mt[0] = mt[MT_N - 1];
      i = 1;
    }
  }
  mt[0] = 0x80000000U;  // non-zero initial array
}

}  // namespace ondrix::runtime

void mt_srandom(uint64_t seed) {
  ondrix::runtime::mt_seed(ondrix::runtime::process_stream().mt, seed);
}

void init_by_array(const uint64_t key[], int length) {
  ondrix::runtime::mt_seed_by_array(ondrix::runtime::process_stream().mt, key, length);
}
