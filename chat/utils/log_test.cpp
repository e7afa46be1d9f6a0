#include "utils/log.h"

#include "utils/task_queue_runner.h"

#include "platform/async/clock.h"
#include "platform/async/test_support.h"

#include "peers/harness/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Log, SetLogLevelByRange) {
  const struct {
    int n;
    const char* level;
  } cases[] = {{0, "ALL"},       {299, "ALL"},    {300, "FINEST"},  {399, "FINEST"},
               {400, "FINER"},   {500, "FINE"},   {699, "FINE"},    {700, "CONFIG"},
               {800, "INFO"},    {899, "INFO"},   {900, "WARNING"}, {1000, "SEVERE"},
               {1199, "SEVERE"}, {1200, "SHOUT"}, {1999, "SHOUT"},  {2000, "OFF"},
               {5000, "OFF"}};
  for (const auto& c : cases) {
    Log::setLogLevel(c.n);
    EXPECT_STREQ(Log::level().name, c.level) << c.n;
  }
  Log::setLogLevel(900);
  Log::setLogLevel(-1);
  EXPECT_STREQ(Log::level().name, "WARNING") << "a negative level changes nothing";
  Log::setLogLevel(800);
}

// Which calls reach the record stream and the file queue at a given root level.
TEST(Log, LevelRulesForConsoleAndFile) {
  platform::async::testing::app();
  peers::TempDir home;
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString(home.path()));
  platform::async::ManualClock clock;
  platform::async::Clock::setCurrent(&clock);
  std::vector<std::string> records;
  const int id = Log::addRecordListener([&](const LogRecord& r) {
    records.push_back(std::string(r.level.name) + " " + r.message.toStdString());
  });

  struct Case {
    int level;
    std::vector<std::string> printed;
    std::size_t queued;
  };
  const Case cases[] = {
      {800, {"INFO d", "WARNING w", "SEVERE e"}, 3},
      {900, {"WARNING w", "SEVERE e"}, 2},
      {1000, {"SEVERE e"}, 1},
      {2000, {}, 0},
      {300, {"INFO d", "WARNING w", "SEVERE e", "FINEST f"}, 3},
      {0, {"INFO d", "WARNING w", "SEVERE e", "FINEST f"}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    records.clear();
    Log::setLogLevel(c.level);
    const std::size_t before = Log::pendingFileLines();
    Log::d("d");
    Log::w("w");
    Log::error("e");
    Log::f("f");
    EXPECT_EQ(records, c.printed);
    EXPECT_EQ(Log::pendingFileLines() - before, c.queued);
  }
  Log::setLogLevel(800);
  Log::removeRecordListener(id);
  // Let the writer finish before the clock and the folder go.
  for (int i = 0; i < 100 && Log::fileWriterBusy(); ++i)
    clock.advance(50);
  EXPECT_FALSE(Log::fileWriterBusy());
  platform::async::Clock::setCurrent(nullptr);
}

TEST(Log, SecretsAreMaskedInEveryLine) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"login password=hunter2&u=bob", "login password=***&u=bob"},
      {"url ?u=bob&token=abc.def&v=1", "url ?u=bob&token=***&v=1"},
      {R"(body {"ckey":"s3cr3t","name":"x"})", R"(body {"ckey":"***","name":"x"})"},
      {R"({"verify_code": "123456"})", R"({"verify_code": "***"})"},
      {"Cookie: q_ckey=abc;p_user=bob", "Cookie: ***"},
      {"set q_ckey=YWJj;p_user=bob", "set q_ckey=***;p_user=bob"},
      {"device_token: 99aa", "device_token: ***"},
      {"web cookie _k=key123", "web cookie _k=***"},
      {"nothing secret here: 42", "nothing secret here: 42"},
      {"passwords are long", "passwords are long"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Log::redact(QString::fromUtf8(c.in)).toStdString(), c.out) << c.in;
}

TEST(TaskQueueRunner, OneAtATimeWithAPauseAndABoundedQueue) {
  platform::async::testing::app();
  platform::async::ManualClock clock;
  platform::async::Clock::setCurrent(&clock);
  std::vector<std::string> done;
  int active = 0, maxActive = 0;
  {
    TaskQueueRunner<std::string> runner(
        [&](std::string item) -> QCoro::Task<void> {
          ++active;
          maxActive = std::max(maxActive, active);
          co_await platform::async::sleepFor(5);  // a slow task
          if (item == "bad")
            throw std::runtime_error("task failed");
          done.push_back(item);
          --active;
        },
        50, 3, [](std::size_t n) { return "dropped " + std::to_string(n); });

    runner.add("a");
    clock.advance(49);
    EXPECT_TRUE(done.empty()) << "every item waits the pause first";
    clock.advance(6);
    EXPECT_EQ(done, std::vector<std::string>{"a"});

    // A burst beyond the bound: the oldest go, one overflow item says so.
    for (const char* s : {"b", "c", "d", "e", "f"})
      runner.add(s);
    EXPECT_EQ(runner.pending(), 3u);
    clock.advance(1000);
    EXPECT_EQ(done, (std::vector<std::string>{"a", "dropped 2", "d", "e", "f"}));
    EXPECT_EQ(maxActive, 1);

    // A failing item does not stop the ones behind it.
    active = 0;
    runner.add("bad");
    runner.add("g");
    clock.advance(1000);
    EXPECT_EQ(done.back(), "g");
    EXPECT_FALSE(runner.running());

    // breakTask while idle: the next loop drops its queue at once.
    runner.breakTask();
    runner.add("h");
    clock.advance(1000);
    EXPECT_EQ(done.back(), "g");
    EXPECT_FALSE(runner.breaking());
    runner.add("i");
    clock.advance(1000);
    EXPECT_EQ(done.back(), "i");
  }
  platform::async::Clock::setCurrent(nullptr);
}

}  // namespace
