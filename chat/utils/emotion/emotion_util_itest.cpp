// Removing a downloaded emoticon package deletes files inside the emotion
// folder only, whatever path the package's record names.
#include "utils/emotion/emotion_util.h"

#include "models/zorvi_base_info.h"
#include "utils/log.h"
#include "utils/preference_store.h"
#include "utils/storage_util.h"

#include "peers/harness/temp_dir.h"
#include "platform/async/clock.h"
#include "platform/async/test_support.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>

namespace {

class EmotionRemoval : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dir.file("data")));
    platform::async::Clock::setCurrent(&clock);
    ZorviBaseInfo::_instance().reset();
    QString error;
    auto store = PreferenceStore::open(at("prefs/preferences.json"), &error);
    ASSERT_TRUE(store) << error.toStdString();
    StorageUtil::_ins().init(std::move(store));
    ASSERT_TRUE(QDir().mkpath(root));
    EmotionUtil::setEmotionFolderForTest(root);
  }
  void TearDown() override {
    EmotionUtil::setEmotionFolderForTest(QString());
    StorageUtil::_ins().clear();
    StorageUtil::_ins().close();
    for (int i = 0; i < 1000 && (Log::fileWriterBusy() || Log::pendingFileLines()); ++i)
      clock.advance(50);
    platform::async::Clock::setCurrent(nullptr);
  }
  QString at(const char* relative) const { return QString::fromStdString(dir.file(relative)); }
  // A folder with one file in it.
  void package(const QString& folder) {
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile f(folder + "/face.png");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("png");
  }
  bool listed(const QString& pkgId) const {
    for (const auto& e : EmotionUtil::getEmotions())
      if (e.count("pkgid") && e.at("pkgid") == pkgId)
        return true;
    return false;
  }

  platform::async::ManualClock clock;
  peers::TempDir dir;
  const QString root = at("data/emotion");
};

TEST_F(EmotionRemoval, OnlyAFolderInsideTheEmotionFolderIsDeleted) {
  // Files outside the emotion folder that a record could try to reach.
  const QString outside = at("data/precious");
  package(outside);
  struct Case {
    const char* pkgId;
    QString path;        // what the package's record names
    QString gone, kept;  // a file the removal must delete / must leave
  };
  const Case cases[] = {
      {"inside", root + "/inside/", root + "/inside/face.png", outside + "/face.png"},
      {"climbs out", root + "/keep/../../precious/", QString(), outside + "/face.png"},
      {"elsewhere", outside + "/", QString(), outside + "/face.png"},
      {"the folder itself", root + "/", QString(), root + "/keep/face.png"},
      {"symlink out", root + "/link/", QString(), outside + "/face.png"},
      {"symlink inside it", root + "/holder/", root + "/holder/face.png", outside + "/face.png"},
  };
  package(root + "/inside");
  package(root + "/keep");
  package(root + "/holder");
  ASSERT_TRUE(QFile::link(outside, root + "/link"));
  ASSERT_TRUE(QFile::link(outside, root + "/holder/out"));
  for (const Case& c : cases)
    platform::async::testing::wait(
        EmotionUtil::putEmotions(c.pkgId, c.pkgId, c.path, c.path + "p.xml"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pkgId);
    platform::async::testing::wait(EmotionUtil::removeEmotions(c.pkgId));
    EXPECT_FALSE(listed(c.pkgId)) << "the record goes either way";
    if (!c.gone.isEmpty()) {
      EXPECT_FALSE(QFile::exists(c.gone));
    }
    EXPECT_TRUE(QFile::exists(c.kept));
  }
  EXPECT_FALSE(QFileInfo::exists(root + "/inside"));
  EXPECT_FALSE(QFileInfo::exists(root + "/holder"));
  EXPECT_TRUE(QFileInfo(root + "/link").isSymLink()) << "a link out is not followed, nor removed";
  EXPECT_TRUE(QFileInfo::exists(outside + "/face.png"));
}

}  // namespace
