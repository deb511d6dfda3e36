// measure: runs one command and reports its wall time, CPU time and peak
// resident memory.
//
// Usage: measure RESULT_FILE COMMAND [ARGS...]
// Writes "EXIT_STATUS WALL_SECONDS CPU_SECONDS PEAK_RSS_KIB\n" to RESULT_FILE;
// the command's own output goes wherever this program's goes.
//
// A child's peak resident size (ru_maxrss) includes the memory of the process
// that started it, because the high-water mark survives exec. Started from a
// Python interpreter every command would seem to need 15 MiB; started from
// this small program the floor is about 1 MiB, below any command measured.
// It also keeps the interpreter's own start-up cost out of the wall time.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

extern char** environ;

namespace {

double seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; }

double now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: measure RESULT_FILE COMMAND [ARGS...]\n");
    return 2;
  }
  std::FILE* result = std::fopen(argv[1], "w");
  if (result == nullptr) {
    std::fprintf(stderr, "measure: cannot write '%s'\n", argv[1]);
    return 2;
  }
  const double start = now();
  pid_t pid = 0;
  const int err = posix_spawnp(&pid, argv[2], nullptr, nullptr, argv + 2, environ);
  if (err != 0) {
    std::fprintf(stderr, "measure: cannot run '%s'\n", argv[2]);
    return 2;
  }
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid) {
    std::fprintf(stderr, "measure: lost '%s'\n", argv[2]);
    return 2;
  }
  const double wall = now() - start;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::fprintf(result, "%d %.6f %.6f %ld\n", code, wall, seconds(ru.ru_utime) + seconds(ru.ru_stime),
               static_cast<long>(ru.ru_maxrss));
  return std::fclose(result) == 0 ? 0 : 2;
}
