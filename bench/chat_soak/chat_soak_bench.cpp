// The long soak as a driver: bench_chat_soak [--seed N] [--hours N]
// [--chats N] [--resets N] [--drop-every N]. Prints the resident memory and
// the open descriptors of every simulated hour, then the figures one a line
// and the problems found; exits 1 when any check failed.
#include "testing/chat_soak.h"

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

testing_support::SoakPlan g_plan;
int g_result = 1;

class ChatSoakBench : public testing_support::ChatSoak {};

TEST_F(ChatSoakBench, Run) {
  const testing_support::SoakFigures f = soak(g_plan);
  const auto line = [](const std::string& name, double v) {
    std::cout << name << " " << v << "\n";
  };
  line("seed", g_plan.seed);
  line("hours", g_plan.hours);
  for (std::size_t h = 0; h < f.hours.size(); ++h) {
    const auto& s = f.hours[h];
    std::cout << "hour " << h + 1 << " rss_kb " << s.rssKb << " descriptors " << s.descriptors
              << " heartbeats " << s.heartbeats << " logins " << s.logins << " seconds "
              << s.seconds << "\n";
  }
  if (!f.hours.empty()) {
    line("rss_first_hour_kb", f.hours.front().rssKb);
    line("rss_last_hour_kb", f.hours.back().rssKb);
    line("rss_growth_percent", 100.0 * f.rssGrowth());
    line("descriptors_first_hour", f.hours.front().descriptors);
    line("descriptors_last_hour", f.hours.back().descriptors);
  }
  line("heartbeats", f.heartbeats);
  line("logins", f.logins);
  line("resets", f.resets);
  line("drops", f.drops);
  line("sent", f.sent);
  line("acknowledged", f.acknowledged);
  line("failed_resendable", f.failedResendable);
  line("stuck", f.stuck);
  line("delivered", f.delivered);
  line("stored", f.stored);
  line("queued_at_end", double(f.queued));
  line("log_files", f.logFiles);
  line("stale_log_files", f.staleLogFiles);
  line("hours_without_log_file", f.hoursWithoutFile);
  line("seconds", f.seconds);
  for (const auto& p : f.problems)
    std::cout << "problem " << p << "\n";
  std::cout.flush();
  g_result = f.problems.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    const int v = std::atoi(argv[i + 1]);
    if (k == "--seed")
      g_plan.seed = std::uint32_t(v);
    else if (k == "--hours" && v > 0)
      g_plan.hours = v;
    else if (k == "--chats" && v >= 0)
      g_plan.chatsPerHour = v;
    else if (k == "--resets" && v >= 0)
      g_plan.resetsPerHour = v;
    else if (k == "--drop-every" && v >= 0)
      g_plan.dropEveryHours = v;
    else {
      std::cerr << "usage: bench_chat_soak [--seed N] [--hours N] [--chats N] [--resets N] "
                   "[--drop-every N]\n";
      return 2;
    }
  }
  if ((argc - 1) % 2) {
    std::cerr << "usage: bench_chat_soak [--seed N] [--hours N] [--chats N] [--resets N] "
                 "[--drop-every N]\n";
    return 2;
  }
  int one = 1;
  ::testing::InitGoogleTest(&one, argv);
  if (RUN_ALL_TESTS() != 0)
    return 1;
  return g_result;
}
