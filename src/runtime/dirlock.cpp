// runtime/dirlock.cpp: the lock that keeps a second process out of a run's directory.
#include "runtime/dirlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/messages.h"
#include "runtime/run.h"

namespace ondrix::runtime {

namespace {
// The descriptor whose lock the run holds, closed (the lock released) when the run's frame
// goes.
struct HeldLock {
  int fd = -1;
  HeldLock() = default;
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  ~HeldLock() { release(); }
  void release() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};
}  // namespace

void lock_output_dir() {
  const std::string dir =
      zqrun().zqdirname != nullptr && *zqrun().zqdirname ? zqrun().zqdirname : ".";
  const std::string path = dir + "/" + LOCK_FILE;
  // Kept open while the run holds the lock: closing the descriptor releases it.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    HeldLock& held = run_part<HeldLock>();
    held.release();
    held.fd = fd;
    return;
  }
  const int why = errno;
  ::close(fd);
  if (why == EWOULDBLOCK)
    fatal(1, stderr,
          "Error: another process is working in '%s' (it holds '%s'): only one process at a "
          "time may run or resume the run there (zqlock)\n",
          dir.c_str(), path.c_str());
  std::fprintf(
      stderr,
      "Warning: could not lock '%s' (%s): nothing keeps a second process out of '%s' (zqlock)\n",
      path.c_str(), std::strerror(why), dir.c_str());
}

void unlock_output_dir() {
  run_part<HeldLock>().release();
}

}  // namespace ondrix::runtime
