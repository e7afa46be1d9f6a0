// The record tabs' downloads against the local REST peer, which sends the
// file in pieces with a pause after each: the percentages the row shows on
// the way, the file in the download folder and its path in the stored
// message.
#include "page/conversation_record_page/conversation_record_logic.h"

#include "manager/im_database_manager.h"
#include "testing/rest_calls_fixture.h"
#include "utils/log.h"

#include <QDir>
#include <QFile>

using namespace testing_support;

namespace {

class RecordDownloadSteps : public RestCallsTest {
 protected:
  void SetUp() override {
    RestCallsTest::SetUp();
    wait(IMDbManager::instance().initDB("alice"));
    downloads_ = q(dir_.file("downloads"));
    QDir().mkpath(downloads_);
    StorageUtil::_ins().putString(QStringLiteral("file_dir"), downloads_);
  }
  void TearDown() override {
    wait(IMDbManager::instance().closeDB());
    RestCallsTest::TearDown();
  }
  // The peer's file `name`, served at /files/`name` in pieces up to `steps` %.
  std::string serve(const std::string& name, const QByteArray& bytes, const J& steps) {
    QFile f(q(peer_->filesDir()) + "/download/" + q(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    peer_->route("/files/" + name, {{"mode", "steps"}, {"steps", steps}, {"pauseMs", 150}});
    return peer_->base() + "/files/" + name;
  }
  void exec(const std::string& sql, platform::sql::Args args) {
    auto db = wait(IMDbManager::instance().getDatabase());
    wait(db.execute(sql, std::move(args)));
  }
  std::string storedBody(const std::string& msgid) {
    auto db = wait(IMDbManager::instance().getDatabase());
    auto rows = wait(db.rawQuery("select extend_info from IM_Message where msgid = ?", {msgid}));
    return rows.empty() ? std::string() : rows.front().begin().value().get<std::string>();
  }
  QString downloads_;
};

TEST_F(RecordDownloadSteps, TheShownPercentagesOfARealDownload) {
  Log::setLogLevel(0);
  struct Case {
    const char* name;
    bool video;
    J steps;
    std::vector<std::int64_t> shown;  // at each redraw, the success's last
  };
  const Case cases[] = {
      {"file: steps of 5 or more", false, {3, 4, 8, 12, 13}, {8, 13, 100, 100}},
      {"video: steps of more than 5", true, {3, 6, 12, 17, 18}, {6, 12, 18, 100, 100}},
  };
  // Small enough that each piece travels as one record, so each is one report.
  QByteArray bytes(4000, '\0');
  for (int i = 0; i < bytes.size(); ++i)
    bytes[i] = char(i * 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string msgid = c.video ? "v1" : "f1";
    const std::string file = c.video ? "clip.mp4" : "notes.pdf";
    exec(
        "insert into IM_Message (msgid, xmppid, m_from, m_to, type, content, last_update_time, "
        "extend_info, direction, read_flag, status) values (?, 'c@test.zorvi', 'bob', 'alice', "
        "?, '', 1, '{}', 0, 0, 2)",
        {msgid, c.video ? 7 : 5});
    const std::string url = serve(file, bytes, c.steps);
    auto row = std::make_shared<LocalSearchResult>();
    row->msgid = msgid;
    if (c.video) {
      MessageVideoModel v;
      v.msgId = msgid;
      v.fileUrl = url;
      v.fileName = file;
      row->videoModel = v;
    } else {
      MessageFileModel m;
      m.msgId = msgid;
      m.downloadUrl = url;
      m.fileName = file;
      row->fileModel = m;
    }
    std::vector<std::int64_t> shown;
    bool stored = false;
    const auto redraw = [&] {
      shown.push_back(c.video ? row->videoModel->progress : row->fileModel->downloadProgress);
    };
    if (c.video)
      ConversationRecordLogic::downloadVideo(row, redraw, [&] { stored = true; });
    else
      ConversationRecordLogic::downloadFile(row, redraw, [&] { stored = true; });
    ASSERT_TRUE(pumpUntil([&] { return stored; }, 15000));
    EXPECT_EQ(shown, c.shown);
    const QString saved = downloads_ + "/" + q(file);
    QFile got(saved);
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_EQ(got.readAll(), bytes);
    const std::string local = c.video ? row->videoModel->localVideoOutPath.value_or("")
                                      : row->fileModel->localFilePath.value_or("");
    EXPECT_EQ(q(local), saved);
    // The path goes into the stored message (written after the redraw).
    ASSERT_TRUE(pumpUntil([&] {
      return storedBody(msgid).find(saved.toStdString()) != std::string::npos;
    })) << storedBody(msgid);
  }
}

}  // namespace
