// Adding a message to the favourites against the REST peer: the pictures of a
// text stored afresh one after the other before the favourite is sent (a
// failed one keeps its link), a file's address replaced, the group's card in a
// group chat, and the toasts of a refused upload or favourite.
#include "module/message_list/processors/message_menu_actions.h"

#include "manager/session_services.h"
#include "models/dbmodel/group_info_db_entity.h"
#include "testing/qt_test_support.h"
#include "testing/recording_services.h"
#include "testing/store_rest_fixture.h"
#include "tools/dio_manager.h"
#include "tools/file_util.h"
#include "tools/net_settings.h"
#include "utils/chat_text_helper.h"

#include "peers/chat_rest/rest_peer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

namespace {

QString mcMd5(const QByteArray& b) {
  return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Md5).toHex());
}

constexpr const char* kMcUpload = "/file/v4/upload/file.belmo";
constexpr const char* kMcFavourite = "/package/newapi/favourite/new.belmo";

class MessageCollectionTest : public store_test::StoreFileServerTest {
 protected:
  void SetUp() override {
    StoreFileServerTest::SetUp();
    platform::async::Clock::setCurrent(&clock_);
    clock_.setWallMs(1'765'432'100'000);
    ZorviNavConfig::httpurl = q(peer_->base()) + "/package/newapi";
    before_ = peer_->requests().size();
  }
  void TearDown() override {
    leaveThePeer();
    platform::async::Clock::setCurrent(nullptr);
    StoreTest::TearDown();
  }
  static QString q(const std::string& s) { return QString::fromStdString(s); }
  static std::string base() { return peer_->base(); }

  void serve(const QString& name, const QByteArray& body) {
    QFile f(q(peer_->filesDir()) + "/download/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(body);
  }
  static std::shared_ptr<DialogueProvider> row(const std::string& id,
                                               std::int64_t type,
                                               const std::string& content) {
    auto r = std::make_shared<DialogueProvider>();
    r->msgid = id;
    r->xmppid = "bob@d1";
    r->mFrom = "bob@d1";
    r->name = "Bob";
    r->headsrc = "https://h/bob.png";
    r->type = type;
    r->direction = 0;
    r->lastUpdateTime = 1'765'000'000'000;
    r->content = content;
    return r;
  }
  // Runs the favourite to its end; the record the peer received (null when
  // none was sent).
  Json collect(std::shared_ptr<DialogueProvider> r) {
    store_test::wait(MessageMenuActions::handleCollectionMessage(r));
    const auto sent = since(kMcFavourite);
    if (sent.empty())
      return Json();
    const Json body = Json::parse(sent.back().value("body", std::string("{}")));
    EXPECT_EQ(body.value("msgId", std::string()), r->msgid.value_or(""));
    return Json::parse(body.value("message", std::string("null")));
  }
  // This test's requests to `path`, oldest first.
  std::vector<nlohmann::json> since(const std::string& path) const {
    std::vector<nlohmann::json> out;
    const auto all = peer_->requests();
    for (std::size_t i = before_; i < all.size(); ++i)
      if (all[i].value("path", "") == path)
        out.push_back(all[i]);
    return out;
  }
  // The paths this test asked for, in order, without the favourites' list.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    const auto all = peer_->requests();
    for (std::size_t i = before_; i < all.size(); ++i)
      out.push_back(all[i].value("path", ""));
    return out;
  }
  std::string fresh(const QByteArray& body, const char* ext) const {
    return base() + "/file/v2/download/" + mcMd5(body).toStdString() + ext;
  }

  platform::async::ManualClock clock_;
  std::size_t before_ = 0;
};

TEST_F(MessageCollectionTest, TextPicturesAreStoredAfreshInOrderAndAFailedOneKeepsItsLink) {
  const QByteArray a("first picture"), b("second picture");
  serve("a.png", a);
  serve("b.png", b);
  const std::string first = base() + "/files/a.png";
  const std::string gone = base() + "/files/gone.png";
  // The second picture as the markup often writes it: a path on the file server.
  const std::string content =
      (QStringLiteral("look ") + ChatTextHelper::textToImgHtml(q(first), 10, 20) +
       QStringLiteral(" then ") + ChatTextHelper::textToImgHtml(q(gone), 10, 20) +
       QStringLiteral(" and ") + ChatTextHelper::textToImgHtml("/files/b.png", 30, 40))
          .toStdString();
  const Json record = collect(row("fav-text", 1, content));
  ASSERT_TRUE(record.is_object());

  // Each picture is fetched and stored again before the next; the favourite last.
  EXPECT_EQ(paths(), (std::vector<std::string>{"/files/a.png", kMcUpload, "/files/gone.png",
                                               "/files/b.png", kMcUpload, kMcFavourite}));
  const std::string want =
      (QStringLiteral("look ") + ChatTextHelper::textToImgHtml(q(fresh(a, ".png")), 10, 20) +
       QStringLiteral(" then ") + ChatTextHelper::textToImgHtml(q(gone), 10, 20) +
       QStringLiteral(" and ") + ChatTextHelper::textToImgHtml(q(fresh(b, ".png")), 30, 40))
          .toStdString();
  EXPECT_EQ(record.value("content", std::string()), want);
  for (const auto& [body, name] : {std::pair{a, "a"}, std::pair{b, "b"}}) {
    SCOPED_TRACE(name);
    QFile stored(q(peer_->filesDir()) + "/upload/" + mcMd5(body) + ".png");
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), body);
  }
  // The record: the row's fields, the time of collecting, the defaults.
  EXPECT_EQ(record.value("msgid", std::string()), "fav-text");
  EXPECT_EQ(record.value("mFrom", std::string()), "bob@d1");
  EXPECT_EQ(record.value("name", std::string()), "Bob");
  EXPECT_EQ(record.value("collectionDate", std::int64_t{0}), 1'765'432'100'000);
  EXPECT_EQ(record.value("lastUpdateTime", std::int64_t{0}), 1'765'000'000'000);
  EXPECT_EQ(record.value("id", std::int64_t{-1}), 0);
  EXPECT_EQ(record.size(), 14u);
  // The downloaded copies are gone once stored again.
  const QStringList left = QDir(FileUtil::getTempFilePath()).entryList(QDir::Files);
  EXPECT_FALSE(left.contains("a.png")) << left.join(",").toStdString();
  EXPECT_FALSE(left.contains("b.png")) << left.join(",").toStdString();
  EXPECT_EQ(linesWith(QStringLiteral("下载失败")), 1);
  EXPECT_EQ(linesWith(QStringLiteral("收藏成功")), 1);
}

TEST_F(MessageCollectionTest, FilesGroupsAndRefusals) {
  const QByteArray body("the report");
  serve("report.pdf", body);
  GroupInfoDbEntity team;
  team.groupid = "team@conference.d1";
  team.name = "Team";
  team.headsrc = "https://h/team.png";
  ASSERT_TRUE(store_test::wait(db().batchInsertOrUpdateGroupInfo({team})));
  const std::string url = base() + "/files/report.pdf";
  const Json extend = {{"FileName", "report.pdf"}, {"FileSize", "10B"}, {"HttpUrl", url}};
  struct Case {
    const char* name;
    std::int64_t type;
    std::int64_t conversationType;
    std::string refused;  // a route that fails
    std::string httpUrl;  // "HttpUrl" of the record's extend info ("" for a text)
    std::string sender;   // the record's "name"
    std::vector<std::string> toasts;
    bool sent;
  };
  const std::vector<Case> cases = {
      {"a file in a group chat", 5, 1, "", fresh(body, ".pdf"), "Team", {"收藏成功"}, true},
      {"the upload refused",
       5,
       0,
       kMcUpload,
       url,
       "Bob",
       {"收藏文件上传失败，请重新尝试", "收藏成功"},
       true},
      {"the favourite refused", 1, 0, kMcFavourite, "", "Bob", {"收藏失败，请重试"}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer_->clearRoutes();
    if (!c.refused.empty())
      peer_->route(c.refused, {{"status", 500}});
    before_ = peer_->requests().size();
    const std::size_t lines = lines_.size();
    auto r = row("fav-" + std::to_string(n++), c.type, c.type == 5 ? extend.dump() : "plain");
    r->conversationType = c.conversationType;
    if (c.conversationType == 1)
      r->xmppid = "team@conference.d1";
    if (c.type == 5)
      r->extendInfo = extend.dump();
    const Json record = collect(r);
    // The favourite is sent either way; the peer refused it or took it.
    ASSERT_EQ(since(kMcFavourite).size(), 1u);
    if (c.sent) {
      ASSERT_TRUE(record.is_object());
      EXPECT_EQ(record.value("name", std::string()), c.sender);
      if (c.conversationType == 1) {
        EXPECT_EQ(record.value("headsrc", std::string()), "https://h/team.png");
      }
      if (c.type == 5) {
        const Json file = Json::parse(record.value("extendInfo", std::string("{}")));
        EXPECT_EQ(file.value("HttpUrl", std::string()), c.httpUrl);
        EXPECT_EQ(file.contains("LocalFilePath"), c.httpUrl != url)
            << "a fresh copy points at the download folder";
        if (c.httpUrl != url) {
          EXPECT_EQ(file.value("LocalFilePath", std::string()),
                    FileUtil::downloadFilePathWithName("report.pdf").toStdString());
        }
      }
    }
    std::vector<std::string> toasts;
    for (std::size_t i = lines; i < lines_.size(); ++i)
      for (const char* t : {"收藏成功", "收藏失败，请重试", "收藏文件上传失败，请重新尝试"})
        if (lines_[i].contains(QString::fromUtf8(t)))
          toasts.push_back(t);
    EXPECT_EQ(toasts, c.toasts);
  }
}

}  // namespace
