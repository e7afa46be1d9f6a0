// A signed-in user's fresh database for the store tests: a private data
// folder, preferences, the domain "d1" and the user "me".
#pragma once

#include "common/zorvi_nav_config.h"
#include "manager/im_database_manager.h"
#include "models/zorvi_base_info.h"
#include "platform/async/clock.h"
#include "platform/sql/test_support.h"
#include "utils/log.h"
#include "utils/preference_store.h"
#include "utils/storage_util.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace store_test {

using platform::sql::testing::wait;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::sql::testing::app();
    ASSERT_TRUE(dir_.isValid());
    qputenv("XDG_DATA_HOME", dir_.filePath("data").toUtf8());
    auto store = PreferenceStore::open(dir_.filePath("prefs.json"));
    ASSERT_TRUE(store);
    StorageUtil::_ins().init(std::move(store));
    ZorviNavConfig::domain = QStringLiteral("d1");
    ZorviBaseInfo::_instance().reset();
    ZorviBaseInfo::_instance().userName = QStringLiteral("me");
    ZorviBaseInfo::_instance().domain = QStringLiteral("d1");
    Log::setLogLevel(0);
    listener_ = Log::addRecordListener([this](const LogRecord& r) { lines_.push_back(r.message); });
    wait(db().initDB(QStringLiteral("me")));
  }
  void TearDown() override {
    wait(db().closeDB());
    Log::removeRecordListener(listener_);
    Log::setLogLevel(800);
    drainLogFile();
    StorageUtil::_ins().close();
    ZorviBaseInfo::_instance().reset();
  }
  // Lets the log file writer finish on a hand-driven clock.
  static void drainLogFile() {
    platform::async::ManualClock clock;
    platform::async::Clock::setCurrent(&clock);
    QElapsedTimer guard;
    guard.start();
    while ((Log::fileWriterBusy() || Log::pendingFileLines()) && guard.elapsed() < 5000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      clock.advance(50);
    }
    platform::async::Clock::setCurrent(nullptr);
  }
  static IMDbManager& db() { return IMDbManager::instance(); }
  platform::sql::Database raw() { return wait(db().getDatabase()); }
  // Runs a statement on the open file.
  void exec(const std::string& sql, platform::sql::Args args = {}) {
    wait(raw().execute(sql, std::move(args)));
  }
  platform::sql::Rows query(const std::string& sql, platform::sql::Args args = {}) {
    return wait(raw().rawQuery(sql, std::move(args)));
  }
  // The single value of a one-row, one-column query.
  Json scalar(const std::string& sql, platform::sql::Args args = {}) {
    auto rows = query(sql, std::move(args));
    if (rows.empty())
      return Json();
    return rows.front().begin().value();
  }
  int linesWith(const QString& part) const {
    int n = 0;
    for (const auto& l : lines_)
      n += l.contains(part) ? 1 : 0;
    return n;
  }
  // Lets statements issued without waiting run.
  void settle() {
    for (int i = 0; i < 5; ++i)
      wait(raw().rawQuery("select 1"));
  }

  QTemporaryDir dir_;
  std::vector<QString> lines_;
  int listener_ = 0;
};

}  // namespace store_test
