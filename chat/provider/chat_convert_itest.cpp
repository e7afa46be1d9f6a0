#include "provider/chat_convert.h"

#include "manager/im_usercard_manager.h"
#include "models/card_model.h"
#include "models/todo_status.h"
#include "models/zv_message_model.h"
#include "testing/log_writer_drain.h"
#include "testing/store_fixture.h"
#include "tools/file_util.h"
#include "utils/storage_util.h"

#include "platform/async/clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <map>

namespace {

// Cards from tables; the server lookup waits for the test's clock, as a
// request would, so the row is seen before and after it.
class ConvertTableCards : public ImUsercardManager {
 public:
  std::map<QString, CardInfo> local, server;
  int serverCalls = 0;
  QCoro::Task<std::optional<CardInfo>> getUserInfoByUserIdFromLocal(QString jid) override {
    const auto it = local.find(jid);
    co_return it == local.end() ? std::nullopt : std::optional<CardInfo>(it->second);
  }
  QCoro::Task<CardInfo> getUserInfoByUserId(QString jid, bool) override {
    ++serverCalls;
    co_await platform::async::sleepFor(1);
    const auto it = server.find(jid);
    CardInfo card;
    if (it != server.end())
      card = it->second;
    else
      card.name = jid.toStdString();
    co_return card;
  }
};

CardInfo convertCard(const char* name, const char* avatar) {
  CardInfo c;
  if (name)
    c.name = name;
  if (avatar)
    c.headsrc = avatar;
  return c;
}

class ConvertedRows : public store_test::StoreTest {
 protected:
  void SetUp() override {
    store_test::StoreTest::SetUp();
    platform::async::Clock::setCurrent(&clock_);
    ImUsercardManager::install(&cards_);
    cards_.local["ann@d1"] = convertCard("Ann", "https://a/ann.png");
    downloads_ = QFileInfo(dir_.path()).canonicalFilePath() + "/downloads";
    QDir().mkpath(downloads_);
    StorageUtil::_ins().putString(QStringLiteral("file_dir"), downloads_);
  }
  void TearDown() override {
    clock_.advance(1000);  // card lookups still waiting end here
    finishLogWriterOn(clock_);
    ImUsercardManager::install(nullptr);
    platform::async::Clock::setCurrent(nullptr);
    store_test::StoreTest::TearDown();
  }
  std::shared_ptr<DialogueProvider> convert(const ZVMessageModel& m,
                                            std::optional<TodoStatus> todo = std::nullopt) {
    return platform::async::testing::wait(
        ChatConvert::convertToProvider(dispatch(), m, std::move(todo)));
  }
  ChatConvert::Dispatch dispatch() {
    return [this](platform::pages::Action a) { dispatched_.push_back(std::move(a)); };
  }
  static ZVMessageModel from(const std::string& id, std::int64_t type, const std::string& extend) {
    ZVMessageModel m = received(id, "ann@d1", 1'700'000'000'000);
    m.type = type;
    m.extendInfo = extend;
    return m;
  }
  static QString touch(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("v");
    return path;
  }

  platform::async::ManualClock clock_;
  ConvertTableCards cards_;
  QString downloads_;
  std::vector<platform::pages::Action> dispatched_;
};

TEST_F(ConvertedRows, ALongTextIsKeptWholeAndParsedUpTo15360Characters) {
  const std::string image = "[obj type=\"image\" value=\"https://h/p.png\" width=1 height=2]";
  const std::string late = "[obj type=\"image\" value=\"https://h/late.png\"]";
  std::string content = std::string(100, 'x') + image;
  content += std::string(15340 - content.size(), 'y') + late;  // straddles the limit
  content += std::string(20000 - content.size(), 'z');
  ZVMessageModel m = from("t1", 1, "");
  m.content = content;
  const auto row = convert(m);
  EXPECT_EQ(row->content->size(), 20000u);
  ASSERT_TRUE(row->mixContent);
  ASSERT_EQ(row->mixContent->size(), 3u);
  EXPECT_EQ((*row->mixContent)[0].value().size(), 100);
  EXPECT_EQ((*row->mixContent)[1].value(), "https://h/p.png");
  const qsizetype parsed =
      100 + static_cast<qsizetype>(image.size()) + (*row->mixContent)[2].value().size();
  EXPECT_EQ(parsed, 15360);
  ASSERT_TRUE(row->imageModels);
  EXPECT_EQ(row->imageModels->size(), 1u);
}

TEST_F(ConvertedRows, BodiesByType) {
  const std::string twoPictures =
      "a [obj type=\"image\" value=\"https://h/p.png\" width=1 height=2] b "
      "[obj type=\"image\" value=\"/home/u/p.png\" width=3 height=4]";
  const struct {
    const char* what;
    std::int64_t type;
    std::string extend, content;
    bool file, video;
    int pictures;  // -1: no list
    int logLines;
  } cases[] = {
      {"file at a plain-http address", 5, R"({"FileName":"a.pdf","HttpUrl":"http://p/a.pdf"})", "f",
       false, false, -1, 0},
      {"file at an https address", 5, R"({"FileName":"a.pdf","HttpUrl":"https://s/a.pdf"})", "f",
       true, false, -1, 0},
      {"file body that is no JSON", 5, "{oops", "f", false, false, -1, 1},
      {"file body of the wrong kind", 5, R"({"HttpUrl": 5})", "f", false, false, -1, 1},
      {"video body that is no JSON", 32, "[1,", "v", false, false, -1, 1},
      {"file without a body: pictures of the content", 5, "", twoPictures, false, false, 1, 0},
      {"text with two pictures: the https one", 1, "", twoPictures, false, false, 1, 0},
      {"text without pictures", 1, "", "plain text that is long enough", false, false, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lines_.clear();
    ZVMessageModel m = from("b1", c.type, c.extend);
    m.content = c.content;
    const auto row = convert(m);
    EXPECT_EQ(row->fileModel.has_value(), c.file);
    if (row->fileModel) {
      EXPECT_EQ(row->fileModel->msgId, "b1");
    }
    EXPECT_EQ(row->videoModel.has_value(), c.video);
    EXPECT_EQ(row->imageModels ? static_cast<int>(row->imageModels->size()) : -1, c.pictures);
    if (row->imageModels && !row->imageModels->empty()) {
      EXPECT_EQ(row->imageModels->front().value, "https://h/p.png");
    }
    EXPECT_EQ(linesWith("消息内容无法解析"), c.logLines);
  }
}

TEST_F(ConvertedRows, AVideoIsFoundInTheDownloadFolderAndWrittenBack) {
  const QString inDownloads = touch(downloads_ + "/v.mp4");
  const QString keyFile = touch(QFileInfo(dir_.path()).canonicalFilePath() + "/id_rsa");
  ZVMessageModel gone = from("v1", 32, R"({"FileName":"v.mp4","LocalVideoOutPath":"/gone/v.mp4"})");
  ZVMessageModel outside =
      from("v2", 32,
           R"({"FileName":"../../v.mp4","LocalVideoOutPath":")" + keyFile.toStdString() + R"("})");
  ZVMessageModel kept =
      from("v3", 32,
           R"({"FileName":"v.mp4","LocalVideoOutPath":")" + inDownloads.toStdString() + R"("})");
  ZVMessageModel missing =
      from("v4", 32,
           R"({"FileName":"none.mp4","LocalVideoOutPath":")" + keyFile.toStdString() + R"("})");
  for (const auto* m : {&gone, &outside, &kept, &missing})
    platform::async::testing::wait(db().insertChatMessage(*m, true));

  const auto a = convert(gone);
  const auto b = convert(outside);
  const auto c = convert(kept);
  const auto d = convert(missing);
  settle();

  ASSERT_TRUE(a->videoModel && b->videoModel && c->videoModel && d->videoModel);
  EXPECT_EQ(a->videoModel->msgId, "v1");
  EXPECT_EQ(a->videoModel->localVideoOutPath, inDownloads.toStdString());
  // A key file named by a received message is no local copy; its plain name
  // is looked for in the download folder instead.
  EXPECT_EQ(b->videoModel->localVideoOutPath, inDownloads.toStdString());
  EXPECT_EQ(c->videoModel->localVideoOutPath, inDownloads.toStdString());
  EXPECT_FALSE(d->videoModel->localVideoOutPath);

  const auto stored = [&](const char* id) {
    return Json::parse(message(id, "extend_info").get<std::string>());
  };
  EXPECT_EQ(stored("v1")["LocalVideoOutPath"], inDownloads.toStdString());
  EXPECT_EQ(stored("v2")["LocalVideoOutPath"], inDownloads.toStdString());
  EXPECT_EQ(message("v3", "extend_info").get<std::string>(), *kept.extendInfo) << "not rewritten";
  EXPECT_EQ(message("v4", "extend_info").get<std::string>(), *missing.extendInfo)
      << "not rewritten";
}

TEST_F(ConvertedRows, TodoStatusFromTheStoreOrTheCaller) {
  TodoStatus s;
  s.msgid = "d1";
  s.conversationId = "ann@d1";
  s.deleteStatus = 0;
  s.completeStatus = 1;
  platform::async::testing::wait(db().insertTodoStatus({s}));

  const auto stored = convert(from("d1", 1, ""));
  ASSERT_TRUE(stored->todoStatus);
  EXPECT_EQ(stored->todoStatus->completeStatus, 1);
  EXPECT_EQ(stored->todoStatus->conversationId, "ann@d1");

  EXPECT_FALSE(convert(from("d2", 1, ""))->todoStatus);

  TodoStatus given;
  given.msgid = "d2";
  given.completeStatus = 0;
  const auto passed = convert(from("d2", 1, ""), given);
  ASSERT_TRUE(passed->todoStatus);
  EXPECT_EQ(passed->todoStatus->completeStatus, 0);
  EXPECT_FALSE(convert(from("d2", 1, ""), TodoStatus{})->todoStatus) << "a status without msgid";
}

TEST_F(ConvertedRows, DefaultsOfAModelWithoutValues) {
  ZVMessageModel bare;
  const auto row = convert(bare);
  EXPECT_EQ(row->direction, 1);
  EXPECT_EQ(row->status, 2);
  EXPECT_EQ(row->readFlag, 0);
  EXPECT_EQ(row->lastUpdateTime, 0);
  EXPECT_EQ(row->conversationType, 0);
  EXPECT_EQ(row->msgid, "");
  EXPECT_EQ(row->xmppid, "");
  EXPECT_EQ(row->mFrom, "");
  EXPECT_EQ(row->content, "");
  EXPECT_EQ(row->imageUrl, "");
  EXPECT_EQ(row->name, "");
  EXPECT_FALSE(row->platform);
  EXPECT_FALSE(row->type);
  EXPECT_TRUE(row->showTime);
  EXPECT_FALSE(row->fromRecordSearch);
  ASSERT_TRUE(row->mixContent);
  EXPECT_EQ(row->mixContent->size(), 1u);
  EXPECT_FALSE(row->todoStatus);

  ZVMessageModel m = from("f1", 1, "");
  m.conversationType = 1;
  m.readFlag = 2;
  const auto full = convert(m);
  EXPECT_EQ(full->direction, 0);
  EXPECT_EQ(full->conversationType, 1);
  EXPECT_EQ(full->readFlag, 2);
  EXPECT_EQ(full->platform, 3);
  EXPECT_EQ(full->imageUrl, m.content);
  EXPECT_EQ(full->name, "Ann");
  EXPECT_EQ(full->headsrc, "https://a/ann.png");
}

TEST_F(ConvertedRows, ToJsonWritesThePartsAsText) {
  ZVMessageModel m = from("j1", 1, "");
  m.content = "see [obj type=\"url\" value=\"https://x.cn\"]";
  const auto row = convert(m);
  EXPECT_EQ(
      row->toJson().dump(),
      R"({"xmppid":"ann@d1","msgid":"j1","mFrom":"ann@d1","name":"Ann",)"
      R"("content":"see [obj type=\"url\" value=\"https://x.cn\"]","lastUpdateTime":1700000000000,)"
      R"("type":1,"direction":0,"conversationType":0,"headsrc":"https://a/ann.png",)"
      R"("extendInfo":"","backupInfo":"","status":2,"readFlag":1,)"
      R"("imageUrl":"see [obj type=\"url\" value=\"https://x.cn\"]",)"
      R"("mixContent":"[{\"type\":\"text\",\"value\":\"see \"},{\"type\":\"url\",\"value\":\"https://x.cn\"}]",)"
      R"("platform":3,"progress":0.0,"downloadProgress":0.0,"fromRecordSearch":false})");

  row->todoStatus = TodoStatus{};
  row->showTime = false;
  row->chatType = 1;
  const auto copy = row->clone();
  EXPECT_EQ(copy->toJson().dump(), row->toJson().dump());
  EXPECT_EQ(copy->mixContent, row->mixContent) << "the same parts list";
  EXPECT_FALSE(copy->todoStatus);
  EXPECT_TRUE(copy->showTime);
  EXPECT_EQ(copy->chatType, 0);
}

TEST_F(ConvertedRows, AnIncompleteCardIsRefreshedOnceAndTheRowDispatched) {
  cards_.local["bob@d1"] = convertCard("Bob", nullptr);
  cards_.server["bob@d1"] = convertCard("Bob B.", "https://a/bob.png");
  ZVMessageModel m = received("c1", "bob@d1", 1);
  const auto row = convert(m);
  EXPECT_EQ(row->name, "Bob");
  EXPECT_EQ(row->headsrc, "");
  EXPECT_TRUE(dispatched_.empty());
  EXPECT_EQ(cards_.serverCalls, 1);

  clock_.advance(1);
  ASSERT_EQ(dispatched_.size(), 1u);
  EXPECT_EQ(dispatched_[0].type, MessageListComponentAction::updateMessage);
  EXPECT_EQ(dispatched_[0].as<std::shared_ptr<DialogueProvider>>(), row);
  EXPECT_EQ(row->name, "Bob B.");
  EXPECT_EQ(row->headsrc, "https://a/bob.png");

  // No card at all: the sender's id, then the server's answer.
  const auto stranger = convert(received("c2", "eve@d1", 1));
  EXPECT_EQ(stranger->name, "eve@d1");
  clock_.advance(1);
  EXPECT_EQ(dispatched_.size(), 2u);

  // A complete local card asks nobody.
  convert(received("c3", "ann@d1", 1));
  clock_.advance(1);
  EXPECT_EQ(cards_.serverCalls, 2);
  EXPECT_EQ(dispatched_.size(), 2u);
}

TEST_F(ConvertedRows, WithoutADispatchTheServerIsNeverAsked) {
  const auto row = platform::async::testing::wait(
      ChatConvert::convertToProvider({}, received("n1", "bob@d1", 1)));
  clock_.advance(10);
  EXPECT_EQ(row->name, "bob@d1");
  EXPECT_EQ(cards_.serverCalls, 0);

  const auto note = platform::async::testing::wait(
      ChatConvert::convertToProviderInNotification(from("n2", 32, "{oops")));
  clock_.advance(10);
  EXPECT_EQ(cards_.serverCalls, 0);
  EXPECT_EQ(note->name, "Ann");
  EXPECT_FALSE(note->videoModel) << "no bodies for notifications";
  EXPECT_FALSE(note->todoStatus);
  EXPECT_EQ(linesWith("消息内容无法解析"), 0);
}

}  // namespace
