// runtime/mt.h: the one random generator of the program, the 32-bit Mersenne Twister
// MT19937 with its reference seeding and tempering, and the random streams built on it.
//
// A ray's draws take from the stream of its ray state, passed to them; draws without a
// stream take from the process's own stream (set-up, display, tests).
#ifndef ONDRIX_RUNTIME_MT_H
#define ONDRIX_RUNTIME_MT_H

#include <cstdint>

namespace ondrix::runtime {

inline constexpr int MT_N = 624;

// The generator's state: 624 words, their 624 outputs (tempered at the refill, several
// at a time), the outputs times 2^-32 for the uniform draws (exact: the same value as
// converting the output then scaling it) and the index of the next output; 625 = never
// seeded.
struct MtState {
  alignas(32) uint32_t mt[MT_N];
  alignas(32) uint32_t out[MT_N];
  alignas(32) double unit[MT_N];
  int mti = MT_N + 1;
};

// One stream: the generator and the saved partner of a polar-method Gaussian pair.
struct RandomStream {
  MtState mt{};
  bool norm_saved = false;
  double norm_b = 0, norm_s = 0;
};

// The bound run's own stream (seeded by the run frame): its set-up's and display's draws,
// and those of the process outside a run.
RandomStream& process_stream();

// Seeding and drawing on a given state.
void mt_seed(MtState& s, uint64_t seed);
void mt_seed_by_array(MtState& s, const uint64_t key[], int length);
// Regenerates the 624 words and their outputs, eight words at a time where the processor
// allows, else four: the same words either way.
void mt_refill(MtState& s);
// The two ways of regenerating, the same words; the wide one only where available.
void mt_refill_narrow(MtState& s);
void mt_refill_wide(MtState& s);
bool mt_refill_wide_available();
// The unit values of four outputs as the narrow way computes them, of eight as the wide.
void mt_units_narrow(const uint32_t* out, double* unit);
void mt_units_wide(const uint32_t* out, double* unit);

inline uint64_t mt_next(MtState& s) {
  if (s.mti >= MT_N) mt_refill(s);
  return s.out[s.mti++];
}

// The next output times 2^-32, in [0, 1).
inline double mt_next_unit(MtState& s) {
  if (s.mti >= MT_N) mt_refill(s);
  return s.unit[s.mti++];
}

}  // namespace ondrix::runtime

// On the process's stream:
// Seeds with the low 32 bits of `seed` (reference single-value seeding).
void mt_srandom(uint64_t seed);
// Reference seeding by a key of 32-bit values.
void init_by_array(const uint64_t key[], int length);
// Next output, below 2^32. An unseeded generator seeds itself with 5489 first.
inline uint64_t mt_random(ondrix::runtime::RandomStream& s) {
  return ondrix::runtime::mt_next(s.mt);
}
inline uint64_t mt_random() {
  return mt_random(ondrix::runtime::process_stream());
}

#endif
