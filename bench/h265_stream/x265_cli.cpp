#include "x265_cli.h"

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>

extern char** environ;

namespace h265_bench {

double NowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::vector<std::string> ThreadArgs(int threads) {
  if (threads == 1)
    return {"--frame-threads", "1", "--pools", "1"};
  return {};  // x265's own frame threads and pool
}

std::vector<std::string> WithStreamArgs(std::vector<std::string> args,
                                        int threads,
                                        const std::string& out) {
  for (const char* a : {"--tune", "zerolatency", "--bframes", "0", "--ref", "1", "--keyint",
                        "100000", "--no-scenecut", "--wpp"})
    args.push_back(a);
  for (const std::string& a : ThreadArgs(threads))
    args.push_back(a);
  args.push_back("--output");
  args.push_back(out);
  return args;
}

bool RunX265(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", 1, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", 1, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "x265", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0)
    return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double MeanPsnr(const std::vector<h265_harness::Picture>& src,
                const std::vector<h265_harness::Picture>& out) {
  if (out.size() != src.size() || src.empty())
    return 0;
  double sum = 0;
  for (size_t i = 0; i < src.size(); ++i)
    sum += h265_harness::PsnrY(src[i], out[i]);
  return sum / static_cast<double>(src.size());
}

std::vector<size_t> PictureSizes(const std::vector<uint8_t>& s) {
  std::vector<size_t> starts;  // NAL unit starts (at their start codes)
  for (size_t i = 0; i + 3 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
      i += 2;
    }
  std::vector<size_t> sizes;
  size_t pending = 0;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t begin = starts[k], end = k + 1 < starts.size() ? starts[k + 1] : s.size();
    size_t h = begin;
    while (s[h] == 0)
      ++h;
    ++h;  // the 01 of the start code
    const int type = h < s.size() ? (s[h] >> 1) & 63 : 63;
    const bool firstSlice = type < 32 && h + 2 < s.size() && (s[h + 2] & 0x80) != 0;
    if (firstSlice) {
      sizes.push_back(pending + (end - begin));
      pending = 0;
    } else if (type < 32 && !sizes.empty()) {
      sizes.back() += end - begin;
    } else {
      pending += end - begin;
    }
  }
  return sizes;
}

}  // namespace h265_bench
