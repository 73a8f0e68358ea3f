// instrument/results_io.h: the run's results as bytes, for checkpoints (a stopped run goes
// on from them) and for adding up the shares of several processes.
//
// The bytes are those of this build on this machine (host byte order, no conversion):
// they name their layout, and a reader refuses any other.
#ifndef ONDRIX_INSTRUMENT_RESULTS_IO_H
#define ONDRIX_INSTRUMENT_RESULTS_IO_H

#include <cstddef>
#include <vector>

#include "instrument/state.h"

namespace ondrix::instrument {

// Everything the run's results hold that rays have added (per-instance counters, every
// monitor's accumulators and event rows not yet written, the samples' sums and counters,
// the progress meter's state), at full precision, in a fixed order. Replaces the
// contents of `out`.
void pack_results(const Results& results, std::vector<unsigned char>& out);

// Reads what pack_results wrote for an instrument set up the same way into `results`:
// replacing its values (resume) or adding them (a rank's share under MPI: sums added,
// event rows appended after the present ones). False, with `results` unchanged, when the
// bytes do not match this instrument's layout.
//
// Replace also takes over the event rows already written (a monitor finding its
// automatic limits reads them again), the limits and the progress meter's state; add
// keeps those of `results` and appends only the rows the other side had not written.
enum class Merge { replace, add };
bool unpack_results(Results& results, const unsigned char* data, std::size_t size, Merge how);

}  // namespace ondrix::instrument

#endif
