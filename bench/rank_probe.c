/* bench/rank_probe.c: preloaded into every rank by bench/rank-scaling (MPI's profiling
 * interface and the C library's open, close and rename), it logs per rank, to
 * $RANK_PROBE_DIR/rank.<r>: the wall time spent in the meetings of the ranks (the
 * all-reduce of the signal counts, blocking or posted and waited for, and the broadcast
 * of the leader's command that ends a meeting), the
 * times of the final-save command and of every rename, the start and end of each
 * checkpoint file's write, and at the end the peak resident memory. It changes nothing
 * the program does. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <mpi.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

static FILE* probe_log;
static double meeting, last_meeting, started;
static long meetings;
static int checkpoint_fd = -1;
static int after_final; /* 1: the final command came, no file opened since */

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

static void open_log(void) {
  const char* dir = getenv("RANK_PROBE_DIR");
  int rank = 0;
  char path[4096];
  if (probe_log != NULL || dir == NULL) return;
  PMPI_Comm_rank(MPI_COMM_WORLD, &rank);
  snprintf(path, sizeof path, "%s/rank.%d", dir, rank);
  probe_log = fopen(path, "w");
}

int MPI_Init_thread(int* argc, char*** argv, int required, int* provided) {
  const int ok = PMPI_Init_thread(argc, argv, required, provided);
  started = now();
  open_log();
  return ok;
}

int MPI_Allreduce(const void* in, void* out, int count, MPI_Datatype type, MPI_Op op,
                  MPI_Comm comm) {
  const double t = now();
  const int ok = PMPI_Allreduce(in, out, count, type, op, comm);
  /* The signal counts: the only all-reduce of several 32-bit words. */
  if (type == MPI_UINT32_T && count > 1) {
    last_meeting = now() - t;
    meeting += last_meeting;
    ++meetings;
  }
  return ok;
}

/* The meeting without waiting: the posting, the progress calls between meetings and the
 * wait at the next meeting (the program waits on nothing else). */
int MPI_Iallreduce(const void* in, void* out, int count, MPI_Datatype type, MPI_Op op,
                   MPI_Comm comm, MPI_Request* request) {
  const double t = now();
  const int ok = PMPI_Iallreduce(in, out, count, type, op, comm, request);
  meeting += now() - t;
  ++meetings;
  return ok;
}

int MPI_Test(MPI_Request* request, int* flag, MPI_Status* status) {
  const double t = now();
  const int ok = PMPI_Test(request, flag, status);
  meeting += now() - t;
  return ok;
}

int MPI_Wait(MPI_Request* request, MPI_Status* status) {
  const double t = now();
  const int ok = PMPI_Wait(request, status);
  last_meeting = now() - t;
  meeting += last_meeting;
  return ok;
}

int MPI_Bcast(void* buffer, int count, MPI_Datatype type, int root, MPI_Comm comm) {
  const double t = now();
  const int ok = PMPI_Bcast(buffer, count, type, root, comm);
  /* The leader's command: one signed 32-bit word; 2 is the final save. */
  if (type == MPI_INT32_T && count == 1) {
    const double end = now();
    const int32_t command = *(const int32_t*)buffer;
    if (command == 0) meeting += end - t;
    if (command == 2 && probe_log != NULL) {
      fprintf(probe_log, "final %.6f\n", end);
      after_final = 1;
    }
  }
  return ok;
}

int MPI_Finalize(void) {
  struct rusage use;
  getrusage(RUSAGE_SELF, &use);
  if (probe_log != NULL) {
    /* The last wait is the end of tracing: every rank waits there for the slowest. */
    fprintf(probe_log, "meeting %.6f %ld\nlast_meeting %.6f\ntotal %.6f\npeak_kib %ld\n", meeting,
            meetings, last_meeting, now() - started, use.ru_maxrss);
    fclose(probe_log);
    probe_log = NULL;
  }
  return PMPI_Finalize();
}

static int is_checkpoint(const char* path) {
  const char* base = strrchr(path, '/');
  return strncmp(base != NULL ? base + 1 : path, "ondrix.checkpoint", 17) == 0;
}

int open(const char* path, int flags, ...) {
  static int (*real_open)(const char*, int, ...);
  mode_t mode = 0;
  int fd;
  if (real_open == NULL) real_open = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
  if (flags & O_CREAT) {
    va_list ap;
    va_start(ap, flags);
    mode = (mode_t)va_arg(ap, int);
    va_end(ap);
  }
  const double t = now();
  fd = real_open(path, flags, mode);
  /* The final save's first file: the sums over the ranks are done. */
  if (after_final && probe_log != NULL) {
    fprintf(probe_log, "first_open %.6f\n", t);
    after_final = 0;
  }
  if (fd >= 0 && (flags & O_WRONLY) && is_checkpoint(path) && probe_log != NULL) {
    fprintf(probe_log, "write_start %.6f %s\n", t, path);
    checkpoint_fd = fd;
  }
  return fd;
}

int close(int fd) {
  static int (*real_close)(int);
  if (real_close == NULL) real_close = (int (*)(int))dlsym(RTLD_NEXT, "close");
  struct stat st;
  const int tracked = fd == checkpoint_fd && fstat(fd, &st) == 0;
  const int ok = real_close(fd);
  if (fd == checkpoint_fd) {
    checkpoint_fd = -1;
    if (probe_log != NULL && tracked)
      fprintf(probe_log, "write_end %.6f %lld\n", now(), (long long)st.st_size);
  }
  return ok;
}

int rename(const char* from, const char* to) {
  static int (*real_rename)(const char*, const char*);
  if (real_rename == NULL)
    real_rename = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  const int ok = real_rename(from, to);
  if (probe_log != NULL) fprintf(probe_log, "rename %.6f %s\n", now(), to);
  return ok;
}
