// The front end: the command line, the run, the exit status.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <new>

#include "base/failure.h"
#include "cli/command_line.h"
#include "io/child_process.h"
#include "run/run.h"

namespace {

// Compressors are given our descriptors as their standard input and output;
// if one of 0, 1 or 2 was closed when we started, a file we open could land
// there and be clobbered by those redirections. The run is told which were,
// so that /dev/stdout on a closed standard output fails instead of writing
// into the /dev/null put there.
ClosedDescriptors KeepStandardDescriptorsOpen() {
  ClosedDescriptors closed;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) continue;
    closed.standard[static_cast<size_t>(fd)] = true;
    ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  }
  return closed;
}

}  // namespace

int main(int argc, char** argv) {
  // Taken before any is changed: every child starts with them again.
  (void)SignalsAtStart();
  ClosedDescriptors closed = KeepStandardDescriptorsOpen();
  // A reader that went away must show up as a write error, not kill us
  // before the output is closed and the status reported; so must a file
  // that reached its size limit (ulimit -f), whose write then fails with
  // EFBIG.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  // Blocks of a MiB are allocated on one thread and freed on another (those
  // of inputs read ahead, the batches' pieces). Mapped each on its own they
  // go back whole; glibc would otherwise raise this threshold as soon as one
  // is freed and carve later ones from the threads' arenas, which keep their
  // memory: 40 zstd inputs read ahead peaked at 180 MB instead of 90.
  ::mallopt(M_MMAP_THRESHOLD, 128 << 10);
  RunOptions options;
  try {
    options = ParseCommandLine(argc, argv);
    options.closed = closed;
  } catch (const std::bad_alloc&) {
    return 255;  // the command line itself could not be copied
  }
  try {
    RunMerge(options);
    return 0;
  } catch (const VemoFailure& failure) {
    std::fputs(failure.Text().c_str(), stderr);
    return failure.status();
  } catch (const std::bad_alloc&) {
    std::fputs(MemoryFailure(MemoryPlace::kSequences).message().c_str(), stderr);
    return 1;
  }
}
