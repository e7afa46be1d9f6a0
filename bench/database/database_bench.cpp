// Prints one figure a line: the open of an existing encrypted file (key
// derivation included) and the round trip of a trivial query from the event
// loop, as medians over repeated runs.
#include "platform/sql/database.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

platform::sql::OpenOptions options() {
  platform::sql::OpenOptions o;
  o.version = 14;
  o.password = "big windowsill";
  o.singleInstance = false;
  o.onCreate = [](platform::sql::Transaction txn, int) -> QCoro::Task<void> {
    co_await txn.execute("create table t (n int)");
  };
  return o;
}

QCoro::Task<void> measure(std::string path) {
  {
    auto db = co_await platform::sql::openDatabase(path, options());
    co_await db.close();
  }
  std::vector<double> opens;
  for (int i = 0; i < 15; ++i) {
    const auto start = Clock::now();
    auto db = co_await platform::sql::openDatabase(path, options());
    opens.push_back(ms(Clock::now() - start));
    co_await db.close();
  }
  std::printf("open_existing_file_ms %.2f\n", median(opens));

  auto db = co_await platform::sql::openDatabase(path, options());
  for (int i = 0; i < 200; ++i)
    co_await db.rawQuery("select 1");
  std::vector<double> trips;
  for (int round = 0; round < 9; ++round) {
    constexpr int kQueries = 2000;
    const auto start = Clock::now();
    for (int i = 0; i < kQueries; ++i)
      co_await db.rawQuery("select 1");
    trips.push_back(ms(Clock::now() - start) / kQueries);
  }
  std::printf("query_round_trip_ms %.4f\n", median(trips));
  co_await db.close();
}

QCoro::Task<void> run(std::string path, QEventLoop& loop, int& rc) {
  try {
    co_await measure(std::move(path));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_database: %s\n", e.what());
    rc = 1;
  }
  loop.quit();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  if (!dir.isValid())
    return 1;
  QEventLoop loop;
  int rc = 0;
  auto task = run(dir.filePath("bench_sqlcipher.db").toStdString(), loop, rc);
  if (!task.isReady())
    loop.exec();
  return rc;
}
