#include "utils/logs_storage.h"

#include "models/zorvi_base_info.h"
#include "tools/file_util.h"
#include "utils/log.h"

#include "peers/harness/temp_dir.h"
#include "platform/async/clock.h"
#include "testing/qt_test_support.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <sys/stat.h>

#include <ctime>

namespace {

constexpr std::int64_t k20240305_105959_990 = 1709636399990;  // UTC

class LogFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("TZ", "UTC");
    tzset();
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(home.path()));
    ZorviBaseInfo::_instance().reset();
    platform::async::Clock::setCurrent(&clock);
    Log::setLogLevel(800);
  }
  void TearDown() override {
    drain();
    platform::async::Clock::setCurrent(nullptr);
  }
  // Runs the writer until every queued line is written.
  void drain() {
    for (int i = 0; i < 10000 && (Log::fileWriterBusy() || Log::pendingFileLines()); ++i)
      clock.advance(50);
    ASSERT_FALSE(Log::fileWriterBusy());
  }
  QString logDir() const { return FileUtil::localPath() + "/log"; }
  QString read(const QString& name) const {
    QFile f(logDir() + "/" + name);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString("<missing>");
  }

  // The process's one application object, shared with the other suites.
  bool appReady = (testing_support::app(), true);
  peers::TempDir home;
  // Every line is written 50 ms after it is logged.
  platform::async::ManualClock clock{k20240305_105959_990 - 100};
};

TEST_F(LogFiles, LineFormatTagsAndHourlyFiles) {
  Log::d("first");  // written at 10:59:59.940
  Log::w(QString("second"));
  Log::error("third");  // written at 11:00:00.040
  Log::f("never in a file");
  drain();
  EXPECT_EQ(logDir(), QString::fromStdString(home.path()) + "/zorvi/" +
                          ZorviBaseInfo::generate_MD5(QString()) + "/log");
  EXPECT_EQ(read("2024-03-05_10.txt"),
            "2024-03-05 10-59-59  1709636399940 :  d | first \n"
            "2024-03-05 10-59-59  1709636399990 :  w | second \n");
  EXPECT_EQ(read("2024-03-05_11.txt"), "2024-03-05 11-00-00  1709636400040 :  w | third \n");
}

TEST_F(LogFiles, ASignedInUserWritesIntoTheirOwnFolder) {
  Log::d("before");
  drain();
  ZorviBaseInfo::_instance().userName = "alice";
  Log::d("after");
  drain();
  const QString alice = QString::fromStdString(home.path()) + "/zorvi/" +
                        ZorviBaseInfo::generate_MD5(QString("alice")) + "/log/2024-03-05_10.txt";
  QFile f(alice);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll().endsWith(" :  d | after \n"));
  EXPECT_FALSE(ZorviBaseInfo::_instance().userName.isEmpty());
}

TEST_F(LogFiles, SecretsNeverReachTheFile) {
  Log::d("auth password=hunter2 token=abc");
  drain();
  const QString text = read("2024-03-05_10.txt");
  EXPECT_FALSE(text.contains("hunter2"));
  EXPECT_FALSE(text.contains("abc"));
  EXPECT_TRUE(text.contains("password=*** token=***"));
}

TEST_F(LogFiles, AFailedWriteReopensOnTheNextLine) {
  clock.setWallMs(1709632800000);  // 10:00:00, so the test stays within the hour
  Log::d("one");
  drain();
  // The hour's file disappears and its name is taken by a folder: writes fail.
  const QString path = logDir() + "/2024-03-05_10.txt";
  ASSERT_TRUE(QFile::remove(path));
  ASSERT_TRUE(QDir().mkdir(path));
  Log::d("lost");
  drain();
  ASSERT_TRUE(QDir().rmdir(path));
  Log::d("two");
  Log::d("three");
  drain();
  const QString text = read("2024-03-05_10.txt");
  EXPECT_TRUE(text.contains(" d | two \n")) << text.toStdString();
  EXPECT_TRUE(text.contains(" d | three \n")) << text.toStdString();
  EXPECT_FALSE(text.contains("lost"));
}

TEST_F(LogFiles, StopLogDropsQueuedLinesAndPausesForFiveSeconds) {
  clock.setWallMs(1709632800000);  // 10:00:00, so the test stays within the hour
  Log::d("kept");
  drain();
  Log::d("queued");
  // stopLog is a task that completes at once.
  auto task = Log::stopLog();
  Q_UNUSED(task);
  clock.advance(200);
  Log::d("while stopped");
  clock.advance(4000);
  EXPECT_EQ(read("2024-03-05_10.txt").count("\n"), 1);
  clock.advance(1000);  // five seconds after the stop
  Log::d("again");
  drain();
  const QString text = read("2024-03-05_10.txt");
  EXPECT_TRUE(text.endsWith(" d | again \n")) << text.toStdString();
  EXPECT_FALSE(text.contains("queued"));
  EXPECT_FALSE(text.contains("while stopped"));
}

TEST_F(LogFiles, ABurstIsBoundedWithOneWarning) {
  for (int i = 0; i < 5100; ++i)
    Log::d(QString("burst %1").arg(i));
  EXPECT_LE(Log::pendingFileLines(), 5000u);
  drain();
  const QString all = read("2024-03-05_10.txt") + read("2024-03-05_11.txt") +
                      read("2024-03-05_12.txt") + read("2024-03-05_13.txt");
  EXPECT_EQ(all.count("log queue full"), 1);
  EXPECT_TRUE(all.contains(" w | log queue full, 100 lines dropped"));
  EXPECT_FALSE(all.contains(" burst 99 \n"));
  EXPECT_TRUE(all.contains(" burst 100 \n"));
  EXPECT_TRUE(all.contains(" burst 5099 \n"));
}

// The log folder and its files are the user's alone whatever the umask: narrowed when an
// earlier run left them open to others, and made so.
TEST_F(LogFiles, TheFolderIsOwnerOnlyAndItsFilesTooUnderAnyUmask) {
  auto mode = [](const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
  };
  struct PermissiveUmask {
    mode_t before = ::umask(0);
    ~PermissiveUmask() { ::umask(before); }
  } permissive;
  clock.setWallMs(1709632800000);  // 10:00:00

  // Left open by an earlier run: the folder and the hour's file as anyone's.
  const QString hour = logDir() + "/2024-03-05_10.txt";
  ASSERT_TRUE(QDir().mkpath(logDir()));
  ASSERT_EQ(::chmod(QFile::encodeName(logDir()).constData(), 0777), 0);
  {
    QFile left(hour);
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
  }
  ASSERT_EQ(mode(hour), 0666);
  Log::d("kept");
  drain();
  EXPECT_TRUE(read("2024-03-05_10.txt").contains(" d | kept \n"));
  EXPECT_EQ(mode(logDir()), 0700);
  EXPECT_EQ(mode(hour), 0600);

  // Made now: a signed-in user's folders and the next hour's file.
  ZorviBaseInfo::_instance().userName = "carol";
  clock.setWallMs(1709636400000);  // 11:00:00
  Log::d("made");
  drain();
  const QString carol = QString::fromStdString(home.path()) + "/zorvi/" +
                        ZorviBaseInfo::generate_MD5(QString("carol"));
  ASSERT_EQ(logDir(), carol + "/log");
  EXPECT_TRUE(read("2024-03-05_11.txt").contains(" d | made \n"));
  EXPECT_EQ(mode(carol), 0700);
  EXPECT_EQ(mode(carol + "/log"), 0700);
  EXPECT_EQ(mode(carol + "/log/2024-03-05_11.txt"), 0600);
}

TEST_F(LogFiles, CleanUpKeepsFiveDays) {
  clock.setWallMs(1710072000000);  // 2024-03-10 12:00 UTC
  const QString dir = logDir();
  ASSERT_TRUE(QDir().mkpath(dir));
  const struct {
    const char* name;
    bool kept;
  } cases[] = {
      {"2024-03-10_11.txt", true},  {"2024-03-06_00.txt", true},   // today and four days back
      {"2024-03-05_23.txt", false}, {"2024-01-01_10.txt", false},  // older
      {"notes.txt", false},         {"_x.txt", false},             // no date part
      {"abc_10.txt", true},                                        // date does not parse
  };
  for (const auto& c : cases) {
    QFile f(dir + "/" + c.name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  Log::clearLog();
  for (const auto& c : cases)
    EXPECT_EQ(QFile::exists(dir + "/" + c.name), c.kept) << c.name;
}

}  // namespace
