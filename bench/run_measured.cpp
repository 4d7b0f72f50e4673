// Runs a program and writes what it alone used to a file:
//   run_measured <result file> <program> [arguments...]
// The result is "<exit code> <wall ms> <CPU seconds> <peak RSS KiB>". A process keeps the
// largest resident size it ever had, including the one of the process it was forked from
// before it started the program: the benchmark table is large, this program is small, so the
// table starts the programs it measures through this one.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: run_measured <result file> <program> [arguments...]\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return 2;
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  FILE* out = std::fopen(argv[1], "w");
  if (!out) return 2;
  std::fprintf(out, "%d %.3f %.6f %ld\n", code, ms, cpu, long(usage.ru_maxrss));
  std::fclose(out);
  return code;
}
