// bench_crash_record: runs crash_child many times and prints the median time from its fault to
// the end of the process (which waits for the saver's acknowledgement, so the record and its
// index are on disk by then), beside a child that ends by the default action.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

int64_t nowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// Milliseconds from the child's fault to its end; -1 when the run went wrong.
double runOnce(const char* mode, bool expectRecord) {
  char tmpl[] = "/tmp/hzq-bench-XXXXXX";
  if (!mkdtemp(tmpl))
    return -1;
  std::string dir = tmpl;
  std::string marker = dir + "/fault";
  std::vector<std::string> args = {HZQ_CRASH_CHILD, mode, dir, HZQ_CRASH_SAVER, marker};
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  double ms = -1;
  if (posix_spawn(&pid, HZQ_CRASH_CHILD, &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    int64_t end = nowNs();
    std::ifstream in(marker);
    int64_t fault = 0;
    in >> fault;
    bool index = std::filesystem::exists(dir + "/crashchild/.crash_meta.data");
    if (WIFSIGNALED(status) && fault > 0 && index == expectRecord)
      ms = static_cast<double>(end - fault) / 1e6;
  }
  posix_spawn_file_actions_destroy(&actions);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return ms;
}

double median(const char* mode, bool expectRecord, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    double t = runOnce(mode, expectRecord);
    if (t < 0) {
      std::fprintf(stderr, "run of %s failed\n", mode);
      std::exit(1);
    }
    times.push_back(t);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  const int runs = 21;
  std::printf("crash_record fault to record on disk (median of %d): %.2f ms (target < 100 ms)\n",
              runs, median("bench", true, runs));
  std::printf("crash_record fault to default-action end (median of %d): %.2f ms\n", runs,
              median("bench-plain", false, runs));
  return 0;
}
