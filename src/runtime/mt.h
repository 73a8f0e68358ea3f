// runtime/mt.h: the one random generator of the program, the 32-bit Mersenne Twister
// MT19937 with its reference seeding and tempering.
#ifndef ONDRIX_RUNTIME_MT_H
#define ONDRIX_RUNTIME_MT_H

#include <cstdint>

// Seeds with the low 32 bits of `seed` (reference single-value seeding).
void mt_srandom(uint64_t seed);
// Reference seeding by a key of 32-bit values.
void init_by_array(const uint64_t key[], int length);
// Next output, below 2^32. An unseeded generator seeds itself with 5489 first.
uint64_t mt_random();

namespace ondrix::runtime {

inline constexpr int MT_N = 624;

// The generator's state: 624 words (each below 2^32) and the index; 625 = never seeded.
struct MtState {
  uint64_t mt[MT_N];
  int mti = MT_N + 1;
};
extern MtState mt_state;

// Regenerates the 624 words; out of line so that mt_random's common path stays small.
void mt_refill();

}  // namespace ondrix::runtime

inline uint64_t mt_random() {
  using namespace ondrix::runtime;
  if (mt_state.mti >= MT_N) mt_refill();
  uint64_t y = mt_state.mt[mt_state.mti++];
  y ^= (y >> 11);
  y ^= (y << 7) & 0x9d2c5680UL;
  y ^= (y << 15) & 0xefc60000UL;
  y ^= (y >> 18);
  return y & 0xffffffffUL;
}

#endif
