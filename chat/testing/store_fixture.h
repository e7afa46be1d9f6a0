// A signed-in user's real encrypted database under a private data folder, for
// the tests of the stores and of what reads and writes them, and the folder
// alone for the tests of opening and closing the database.
#pragma once

#include "common/zorvi_nav_config.h"
#include "database/database_helper.h"
#include "manager/im_database_manager.h"
#include "models/zorvi_base_info.h"
#include "platform/async/clock.h"
#include "platform/async/spawn.h"
#include "platform/async/test_support.h"
#include "testing/log_writer_drain.h"
#include "utils/log.h"
#include "utils/preference_store.h"
#include "utils/storage_util.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace store_test {

using platform::async::testing::failure;
using platform::async::testing::wait;
using platform::sql::Database;
using platform::sql::Rows;

inline constexpr const char* kMe = "me@d1";

// A chat message from `peer` to `to` as the receiver builds it.
inline ZVMessageModel receivedMessage(const std::string& id,
                                      const std::string& peer,
                                      const std::string& to,
                                      std::int64_t time,
                                      std::int64_t readFlag = 1) {
  ZVMessageModel m;
  m.msgid = id;
  m.xmppid = peer;
  m.mFrom = peer;
  m.mTo = to;
  m.content = "hello " + id;
  m.type = 1;
  m.status = 2;
  m.direction = 0;
  m.readFlag = readFlag;
  m.time = time;
  m.platform = 3;
  return m;
}

// A private data folder with fresh preferences under the domain "d1", every log
// line recorded; no database opened.
class StoreFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::async::testing::app();
    ASSERT_TRUE(dir_.isValid());
    qputenv("XDG_DATA_HOME", dir_.filePath("data").toUtf8());
    auto store = PreferenceStore::open(dir_.filePath("prefs.json"));
    ASSERT_TRUE(store);
    StorageUtil::_ins().init(std::move(store));
    ZorviNavConfig::domain = QStringLiteral("d1");
    Log::setLogLevel(0);
    listener_ = Log::addRecordListener([this](const LogRecord& r) { lines_.push_back(r.message); });
  }
  void TearDown() override {
    Log::removeRecordListener(listener_);
    Log::setLogLevel(800);
    drainLogFile();
    StorageUtil::_ins().close();
  }
  // Lets the log file writer finish on a hand-driven clock, so that no writer
  // task is left waiting on a clock that is gone.
  static void drainLogFile() {
    platform::async::ManualClock clock;
    platform::async::Clock::setCurrent(&clock);
    finishLogWriterOn(clock);
    platform::async::Clock::setCurrent(nullptr);
  }
  int linesWith(const QString& part) const {
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                          [&](const QString& l) { return l.contains(part); }));
  }
  int linesStartingWith(const QString& part) const {
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                          [&](const QString& l) { return l.startsWith(part); }));
  }

  QTemporaryDir dir_;
  std::vector<QString> lines_;
  int listener_ = 0;
};

// The user "me" signed in: the database open, its user configuration written,
// and the errors of unawaited tasks collected.
class StoreTest : public StoreFolderTest {
 protected:
  void SetUp() override {
    StoreFolderTest::SetUp();
    if (HasFatalFailure())
      return;
    ZorviBaseInfo::_instance().reset();
    ZorviBaseInfo::_instance().userName = QStringLiteral("me");
    ZorviBaseInfo::_instance().domain = QStringLiteral("d1");
    platform::async::setUnhandledHandler([this](std::exception_ptr e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        unhandled_.push_back(x.what());
      }
    });
    wait(db().initDB(QStringLiteral("me")));
    wait(db().insertUserConfig(kMe));
  }
  void TearDown() override {
    wait(db().closeDB());
    platform::async::setUnhandledHandler(nullptr);
    StoreFolderTest::TearDown();
    ZorviBaseInfo::_instance().reset();
  }

  static IMDbManager& db() { return IMDbManager::instance(); }
  Database raw() { return wait(db().getDatabase()); }
  // Runs a statement on the open file.
  void exec(const std::string& sql, platform::sql::Args args = {}) {
    wait(raw().execute(sql, std::move(args)));
  }
  Rows query(const std::string& sql, platform::sql::Args args = {}) {
    return wait(raw().rawQuery(sql, std::move(args)));
  }
  // The single value of a one-row, one-column query.
  Json scalar(const std::string& sql, platform::sql::Args args = {}) {
    auto rows = query(sql, std::move(args));
    if (rows.empty())
      return Json();
    return rows.front().begin().value();
  }
  // A column of one message or session row (null when there is no row).
  nlohmann::ordered_json message(const std::string& id, const char* column) {
    const Rows rows =
        query(std::string("select ") + column + " from IM_Message where msgid = ?", {id});
    return rows.empty() ? nlohmann::ordered_json() : rows.front()[column];
  }
  nlohmann::ordered_json session(const std::string& conv, const char* column) {
    const Rows rows = query(
        std::string("select ") + column + " from IM_SessionList where conversationid = ?", {conv});
    return rows.empty() ? nlohmann::ordered_json() : rows.front()[column];
  }
  // Lets started-but-unawaited statements finish: they run in issue order, so
  // awaited ones after them are enough, a few for statements that start others.
  void settle() {
    for (int i = 0; i < 5; ++i)
      query("select 1");
  }
  // A chat message as the receiver or the sender builds it.
  static ZVMessageModel received(const std::string& id,
                                 const std::string& peer,
                                 std::int64_t time,
                                 std::int64_t readFlag = 1) {
    return receivedMessage(id, peer, kMe, time, readFlag);
  }
  static ZVMessageModel own(const std::string& id, const std::string& peer, std::int64_t time) {
    ZVMessageModel m;
    m.msgid = id;
    m.xmppid = peer;
    m.mFrom = kMe;
    m.mTo = peer;
    m.content = "mine " + id;
    m.type = 1;
    m.status = 1;
    m.direction = 1;
    m.readFlag = 0;
    m.time = time;
    m.platform = 1;
    return m;
  }
  // The receiver's and the sender's two writes.
  void receive(const ZVMessageModel& m) {
    wait(db().insertChatMessage(m, true));
    wait(db().insertSessionList(m));
  }
  void send(const ZVMessageModel& m) {
    wait(db().insertChatMessage(m, false));
    wait(db().insertSessionList(m));
  }

  std::vector<std::string> unhandled_;
};

}  // namespace store_test
