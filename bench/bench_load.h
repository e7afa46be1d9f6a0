// The machine's load, printed beside a benchmark's figures: the machine is shared, and a
// figure means little without it.
#pragma once

#include <cstdio>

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
