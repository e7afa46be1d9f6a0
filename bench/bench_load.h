// The machine's load, printed beside a benchmark's figures: the machine is shared, and a
// figure means little without it; and a load of its own for a benchmark's loaded run.
#pragma once

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

inline void bench_print_load(const char* when) {
  double one = 0, five = 0, fifteen = 0;
  FILE* f = fopen("/proc/loadavg", "r");
  if (f && fscanf(f, "%lf %lf %lf", &one, &five, &fifteen) == 3)
    printf("load_%s %.2f %.2f %.2f\n", when, one, five, fifteen);
  else
    printf("load_%s unknown\n", when);
  if (f)
    fclose(f);
}

// Busy processes, one per core this benchmark may run on (its CPU affinity), each spinning at
// the default priority for at most `seconds`: the machine as a parallel compile leaves it.
struct BenchLoad {
  std::vector<pid_t> spinners;
  explicit BenchLoad(double seconds) {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    for (int i = 0; i < cores; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        alarm(static_cast<unsigned>(seconds) + 1);
        volatile unsigned long spin = 0;
        for (;;)
          spin = spin + 1;
      }
      if (pid > 0)
        spinners.push_back(pid);
    }
  }
  ~BenchLoad() {
    for (pid_t pid : spinners)
      kill(pid, SIGKILL);
    for (pid_t pid : spinners)
      waitpid(pid, nullptr, 0);
  }
  BenchLoad(const BenchLoad&) = delete;
  BenchLoad& operator=(const BenchLoad&) = delete;
  size_t size() const { return spinners.size(); }
};
