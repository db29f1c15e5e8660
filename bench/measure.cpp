// Runs one command and reports what it cost, from a process small enough not to skew it:
//
//   measure COMMAND [ARG...]
//
// The command inherits standard input, output and error. When it has ended, one line goes to
// standard error: "measure: <wall seconds> <peak RSS in KiB> <exit status> <CPU seconds>" (user
// and system). A child's peak RSS starts at its parent's resident size, which is why this is
// not done from Python.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <cstdio>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: measure COMMAND [ARG...]\n", stderr);
    return 2;
  }
  timespec start{}, end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = 0;
  if (const int error = posix_spawnp(&pid, argv[1], nullptr, nullptr, argv + 1, environ)) {
    std::fprintf(stderr, "measure: cannot run %s (error %d)\n", argv[1], error);
    return 127;
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 127;
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  const double seconds = (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) * 1e-9;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const double cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                     (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  std::fprintf(stderr, "measure: %.9f %ld %d %.6f\n", seconds, usage.ru_maxrss, code, cpu);
  return 0;
}
