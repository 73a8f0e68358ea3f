// runtime/dirlock.h: one process at a time in the output directory of a parallel run.
#ifndef ONDRIX_RUNTIME_DIRLOCK_H
#define ONDRIX_RUNTIME_DIRLOCK_H

namespace ondrix::runtime {

// The file whose lock a run holds, in its output directory. It is never removed: a
// process that removed it could let two others lock two different files.
inline constexpr const char* LOCK_FILE = "ondrix.lock";

// Takes an exclusive advisory lock on LOCK_FILE in the output directory (zqdirname, or
// the working directory) and holds it until the process ends, when the kernel releases
// it, also after a kill. Ends the process with status 1, having changed nothing, when
// another process holds it. Where no lock can be had (no such directory, or a file
// system without locks) the run goes on without one: it then fails or is refused at its
// own first step there.
void lock_output_dir();
// Releases the lock of the last lock_output_dir, for a run inside another program that
// goes on after it (the file stays). Nothing when none is held.
void unlock_output_dir();

}  // namespace ondrix::runtime

#endif
