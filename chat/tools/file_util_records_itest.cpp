// The first frame of a small generated video, and the desktop forward's
// record file written, read back, and refused when damaged.
#include "tools/file_util.h"

#include "models/transpond_message/transpond_extendInfo_entity.h"
#include "models/zorvi_base_info.h"
#include "peers/harness/temp_dir.h"
#include "platform/async/clock.h"
#include "utils/log.h"

#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <vector>

namespace {

// A raw 4:2:0 clip of `frames` solid pictures, each of one (Y, U, V) colour.
void recordsWriteY4m(const QString& path,
                     int w,
                     int h,
                     const std::vector<std::array<int, 3>>& frames) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QStringLiteral("YUV4MPEG2 W%1 H%2 F25:1 Ip A1:1 C420jpeg\n").arg(w).arg(h).toLatin1());
  for (const auto& yuv : frames) {
    f.write("FRAME\n");
    f.write(QByteArray(w * h, static_cast<char>(yuv[0])));
    f.write(QByteArray(w * h / 4, static_cast<char>(yuv[1])));
    f.write(QByteArray(w * h / 4, static_cast<char>(yuv[2])));
  }
}

class FileRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(home.file("data")));
    ZorviBaseInfo::_instance().reset();
    ZorviBaseInfo::_instance().userName = "alice";
    platform::async::Clock::setCurrent(&clock);
  }
  void TearDown() override {
    for (int i = 0; i < 1000 && (Log::fileWriterBusy() || Log::pendingFileLines()); ++i)
      clock.advance(50);
    platform::async::Clock::setCurrent(nullptr);
    ZorviBaseInfo::_instance().reset();
  }
  QString file(const char* name) { return QString::fromStdString(home.file(name)); }
  peers::TempDir home;
  platform::async::ManualClock clock{1'700'000'000'123};
};

TEST_F(FileRecords, FirstFrameOfAVideo) {
  // Red first, then blue: the thumbnail must show the first picture.
  const QString raw = file("clip.y4m");
  recordsWriteY4m(raw, 64, 48, {{81, 90, 240}, {41, 240, 110}, {41, 240, 110}});
  const QString clip = file("clip.mkv");
  QProcess x264;
  x264.start("x264", {"--quiet", "--preset", "ultrafast", "--qp", "0", "-o", clip, raw});
  ASSERT_TRUE(x264.waitForFinished(60000));
  ASSERT_EQ(x264.exitCode(), 0) << x264.readAllStandardError().toStdString();

  const auto png = FileUtil::getVideoFirstFrame("file://" + clip);
  ASSERT_TRUE(png);
  EXPECT_EQ(*png, FileUtil::localPath() + "/videothumb/clip.png");
  QImage image(*png, "PNG");
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(64, 48));
  const QColor c = image.pixelColor(20, 20);
  EXPECT_GT(c.red(), 200);
  EXPECT_LT(c.green(), 50);
  EXPECT_LT(c.blue(), 50);

  EXPECT_EQ(FileUtil::getVideoFirstFrame(""), std::nullopt);

  // No such file, a text, a clip cut after its header, random bytes: each fails.
  QFile text(file("notes.mkv"));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("not a video at all");
  text.close();
  QFile whole(clip);
  ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
  const QByteArray head = whole.read(64);
  QFile cut(file("cut.mkv"));
  ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
  cut.write(head);
  cut.close();
  QFile noise(file("noise.mp4"));
  ASSERT_TRUE(noise.open(QIODevice::WriteOnly));
  for (int i = 0; i < 4096; ++i)
    noise.putChar(static_cast<char>((i * 7919 + 13) & 0xFF));
  noise.close();
  for (const QString& bad :
       {file("none.mkv"), file("notes.mkv"), file("cut.mkv"), file("noise.mp4")}) {
    SCOPED_TRACE(bad.toStdString());
    EXPECT_THROW(FileUtil::getVideoFirstFrame(bad), std::runtime_error);
  }
}

DialogueProvider recordsRow(const char* id, std::int64_t time, std::int64_t type) {
  DialogueProvider row;
  row.msgid = id;
  row.type = type;
  row.direction = 1;
  row.status = 2;
  row.readFlag = 2;
  row.xmppid = "bob@test.zorvi";
  row.mFrom = "alice@test.zorvi";
  row.name = "Alice";
  row.headsrc = "https://img/a.png";
  row.lastUpdateTime = time;
  row.platform = 1;
  row.content = std::string("message ") + id;
  row.extendInfo = "";
  row.backupInfo = "";
  return row;
}

TEST_F(FileRecords, ForwardRecordIsWrittenSortedAndReadBackOnlyWhenIntact) {
  const QString path = FileUtil::writeShareMsgTrd(
      {recordsRow("m3", 300, 1), recordsRow("m1", 100, 1), recordsRow("m2", 200, 1)});
  EXPECT_EQ(path, FileUtil::getTempFilePath() + "/cur_share_msgTrd.json");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  f.close();
  const auto doc = nlohmann::ordered_json::parse(bytes.toStdString());
  ASSERT_TRUE(doc.is_array());
  ASSERT_EQ(doc.size(), 3u);
  std::string keys;
  for (const auto& [k, v] : doc[0].items())
    keys += k + " ";
  EXPECT_EQ(keys,
            "type direction status read_flag msgid xmppid m_from name headsrc last_update_time "
            "platform content extend_info backup_info fromRecordSearch ");
  EXPECT_EQ(doc[0]["msgid"], "m1");
  EXPECT_EQ(doc[2]["msgid"], "m3");
  EXPECT_EQ(doc[0]["last_update_time"], 100);
  EXPECT_EQ(doc[0]["fromRecordSearch"], false);

  const QString md5 = FileUtil::fileToMd5(path);
  auto rows = FileUtil::readShareMsgTrd(path, md5);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[1].msgid, std::optional<std::string>("m2"));
  EXPECT_EQ((*rows)[1].content, std::optional<std::string>("message m2"));
  EXPECT_TRUE((*rows)[1].fromRecordSearch);

  // Damaged or foreign records: each is refused.
  struct Case {
    const char* name;
    QByteArray content;  // empty: the intact file
    bool rightDigest;    // the digest of what is on disk, or another one
  };
  const std::vector<Case> cases = {
      {"digest of another file", {}, false},
      {"cut short", bytes.left(bytes.size() / 2), true},
      {"not JSON", "<html>", true},
      {"an object, not a list", R"({"msgid":"m1"})", true},
      {"a row without its keys", R"([{"msgid":"m1"}])", true},
      {"a number where text belongs",
       R"([{"type":1,"direction":1,"status":2,"read_flag":2,"msgid":5,"xmppid":"x","m_from":"a",
           "name":"A","headsrc":"","last_update_time":1,"content":"c","extend_info":"","backup_info":""}])",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString damaged = file("record.json");
    QFile out(damaged);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(c.content.isEmpty() ? bytes : c.content);
    out.close();
    const QString digest = c.rightDigest ? FileUtil::fileToMd5(damaged)
                                         : FileUtil::generateMD5(QByteArray("another file"));
    EXPECT_EQ(FileUtil::readShareMsgTrd(damaged, digest), std::nullopt);
  }
  EXPECT_EQ(FileUtil::readShareMsgTrd(file("missing.json"), md5), std::nullopt);
  EXPECT_EQ(FileUtil::readShareMsgTrd(path, QString()), std::nullopt);
}

}  // namespace
