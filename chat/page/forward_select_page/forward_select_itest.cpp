// Forwarding over a signed-in connection: what the IM server receives when
// the picker forwards one by one or as a combined record, with the record's
// files uploaded to the REST peer when they are large.
#include "page/conversation_transpond_page/conversation_transpond_page.h"
#include "page/forward_select_page/combined_forward.h"
#include "page/forward_select_page/forward_select_page.h"

#include "common/zorvi_nav_config.h"
#include "manager/home_peers_fixture.h"
#include "models/result/json/base/json_fields.h"
#include "module/message_list/message_action_effects.h"
#include "network/im_signal.h"
#include "tools/file_util.h"
#include "utils/toast_utils.h"

#include <QDir>

#include <memory>

namespace {

using platform::pages::Action;

class ForwardPeersTest : public home_test::HomePeersTest {
 protected:
  void SetUp() override {
    HomePeersTest::SetUp();
    loginDemo();
    savedShare_ = ZorviNavConfig::shareurl;
    savedThreshold_ = ZorviNavConfig::messageForward;
    ZorviNavConfig::shareurl.reset();
    ZorviNavConfig::messageForward = 1048576;
  }
  void TearDown() override {
    ZorviNavConfig::shareurl = savedShare_;
    ZorviNavConfig::messageForward = savedThreshold_;
    HomePeersTest::TearDown();
  }

  static Conversation fwTarget(const QString& user, std::int64_t type = 0) {
    return Conversation(user, QString(), 0, user, QString(), user, 0, type);
  }
  static std::shared_ptr<DialogueProvider> fwRow(const std::string& id,
                                                 std::int64_t time,
                                                 const std::string& from,
                                                 std::int64_t type = 1,
                                                 const std::string& content = "") {
    auto r = std::make_shared<DialogueProvider>();
    r->msgid = id;
    r->type = type;
    r->lastUpdateTime = time;
    r->mFrom = from;
    r->xmppid = "bob@zorvi.local";
    r->name = from.substr(0, from.find('@'));
    r->content = content.empty() ? "text of " + id : content;
    r->direction = from == "demo@zorvi.local" ? 1 : 0;
    return r;
  }
  ForwardSelectState fwState(std::vector<std::shared_ptr<DialogueProvider>> msgs,
                             std::vector<Conversation> targets,
                             bool combine) {
    ForwardSelectState s;
    s.msgs = std::move(msgs);
    s.isCombine = combine;
    s.currentConv = fwTarget("bob@zorvi.local");
    *s.selectedList = std::move(targets);
    s.transpondCardTitle = "bob的聊天记录";
    s.broadcast.dispatch = [this](const Action& a) { listed.push_back(a); };
    return s;
  }
  // The chat frames the server received, as (to, messageType, body) triples.
  struct Sent {
    std::string to;
    int type;
    std::string body;
    std::string extend;
  };
  std::vector<Sent> sentChats() {
    std::vector<Sent> out;
    for (const auto& f : fresh(im_signal::chat)) {
      const auto& inner = f["inner"];
      Sent s;
      s.to = f.value("to", "");
      s.type = inner.value("messageType", 0);
      s.body = inner["body"].value("value", "");
      for (const auto& h : inner["body"].value("headers", nlohmann::json::array()))
        if (h.value("definedKey", "") == "StringHeaderTypeExtendInfo")
          s.extend = h.value("value", "");
      out.push_back(s);
    }
    return out;
  }
  std::vector<Sent> sentTo(const std::string& who) {
    std::vector<Sent> out;
    for (const Sent& s : sentChats())
      if (s.to.rfind(who, 0) == 0)
        out.push_back(s);
    return out;
  }
  static QStringList zvsaveFiles() {
    return QDir(FileUtil::getTempFilePath()).entryList(QDir::Files);
  }
  void runForward(ForwardSelectState s) {
    done_ = false;
    platform::async::spawn([this, s]() -> QCoro::Task<void> {
      co_await ForwardUtil::forward(s);
      done_ = true;
    });
  }

  // Uploads the REST peer received since `uploadsBefore_` (it serves the whole suite).
  std::vector<nlohmann::json> freshUploads() const {
    auto all = rest().requestsTo("/file/v3/upload/img");
    return std::vector<nlohmann::json>(all.begin() + std::min(all.size(), uploadsBefore_),
                                       all.end());
  }

  std::vector<Action> listed;
  bool done_ = false;
  std::size_t uploadsBefore_ = rest().requestsTo("/file/v3/upload/img").size();
  std::optional<QString> savedShare_;
  long long savedThreshold_ = 0;
};

TEST_F(ForwardPeersTest, OneByOneSendsEveryMessageToEveryTargetInOrderThenTheLeaveMessage) {
  ForwardSelectState s =
      fwState({fwRow("a", 3, "bob@zorvi.local"), fwRow("b", 1, "demo@zorvi.local"),
               fwRow("c", 2, "bob@zorvi.local")},
              {fwTarget("bob@zorvi.local"), fwTarget("carol@zorvi.local")}, false);
  *s.leaveMessage = " see these ";
  runForward(s);
  ASSERT_TRUE(waitFor([&] { return sentChats().size() >= 6; }));
  for (const char* who : {"bob@", "carol@"}) {
    SCOPED_TRACE(who);
    const auto got = sentTo(who);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].body, "text of a");
    EXPECT_EQ(got[1].body, "text of b");
    EXPECT_EQ(got[2].body, "text of c");
  }
  // The leave message waits 200 ms on the clock.
  testing_support::settle(50);
  EXPECT_EQ(sentChats().size(), 6u);
  clock.advance(199);
  testing_support::settle(30);
  EXPECT_EQ(sentChats().size(), 6u);
  clock.advance(1);
  ASSERT_TRUE(waitFor([&] { return sentChats().size() >= 8; }));
  EXPECT_EQ(sentTo("bob@").back().body, " see these ");
  EXPECT_EQ(sentTo("carol@").back().body, " see these ");
  // The list of bob's conversation showed the four messages to bob, then left select mode.
  int shown = 0, ended = 0;
  for (const Action& a : listed) {
    shown += a.type == MessageListComponentAction::onGetNewMessage;
    ended += a.type == MessageListComponentAction::updateSelectModeBrocast;
  }
  // Bob's three, and each target's leave message (the list shows what is its own).
  EXPECT_EQ(shown, 5);
  EXPECT_EQ(ended, 1);
}

TEST_F(ForwardPeersTest, NoTargetForwardsNothing) {
  ForwardSelectState s = fwState({fwRow("a", 1, "bob@zorvi.local")}, {}, false);
  s.isCollectionForward = true;
  int success = 0;
  const auto h = EventBus::instance().addEvent(
      "collection_message_forward_success",
      [&](const QString&, const std::any&, const std::any&) { ++success; });
  runForward(s);
  ASSERT_TRUE(waitFor([&] { return done_; }));
  s.isCombine = true;
  runForward(s);
  ASSERT_TRUE(waitFor([&] { return done_; }));
  testing_support::settle(50);
  EventBus::instance().removeEvent("collection_message_forward_success", h);
  EXPECT_TRUE(sentChats().empty());
  EXPECT_EQ(success, 0);
  EXPECT_TRUE(listed.empty());
  EXPECT_TRUE(freshUploads().empty());
}

TEST_F(ForwardPeersTest, FavouritesForwardCommitsItsEventsWithTheTargetIds) {
  ForwardSelectState s =
      fwState({fwRow("a", 1, "bob@zorvi.local")},
              {fwTarget("carol@zorvi.local"), fwTarget("dave@zorvi.local")}, false);
  s.isCollectionForward = true;
  s.currentConv.reset();
  std::vector<std::pair<QString, std::any>> seen;
  std::vector<std::pair<QString, EventBus::Handle>> hs;
  for (const char* n : {"collection_message_forward_success", "update_message_list"})
    hs.emplace_back(
        n, EventBus::instance().addEvent(n, [&](const QString& name, const std::any& p,
                                                const std::any&) { seen.emplace_back(name, p); }));
  runForward(s);
  ASSERT_TRUE(waitFor([&] { return done_ && sentChats().size() >= 2; }));
  for (auto& [n, h] : hs)
    EventBus::instance().removeEvent(n, h);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(std::any_cast<QString>(seen[0].second), "已转发成功");
  EXPECT_EQ(std::any_cast<QStringList>(seen[1].second),
            (QStringList{"carol@zorvi.local", "dave@zorvi.local"}));
}

TEST_F(ForwardPeersTest, CombinedRecordTravelsInlineAtTheThresholdAndUploadedAboveIt) {
  const std::vector<std::shared_ptr<DialogueProvider>> msgs = {
      fwRow("a", 300, "bob@zorvi.local"), fwRow("b", 100, "demo@zorvi.local"),
      fwRow("c", 200, "bob@zorvi.local", 64, "int main() {}")};
  std::vector<DialogueProvider> plain;
  for (const auto& m : msgs)
    plain.push_back(*m);
  const QString probe = FileUtil::writeShareMsgTrd(plain, "probe.json");
  const qint64 size = QFileInfo(probe).size();
  QFile::remove(probe);

  // Exactly at the threshold: inline, nothing uploaded.
  ZorviNavConfig::messageForward = size;
  runForward(fwState(msgs, {fwTarget("bob@zorvi.local"), fwTarget("carol@zorvi.local")}, true));
  ASSERT_TRUE(waitFor([&] { return done_ && sentChats().size() >= 2; }));
  EXPECT_TRUE(freshUploads().empty());
  auto got = sentChats();
  ASSERT_EQ(got.size(), 2u);
  for (const Sent& s : got) {
    EXPECT_EQ(s.type, 666);
    EXPECT_EQ(s.body, "");  // no share page: no link
    const auto card = nlohmann::ordered_json::parse(s.extend);
    std::string keys;
    for (const auto& [k, v] : card.items())
      keys += k + " ";
    EXPECT_EQ(keys,
              "title desc linkurl img mobileurl reacturl showbar auth showas667 isNewTranspond "
              "linkUrlTranspond fileMD5Transpond descTranspond viewId extendInfo ");
    EXPECT_EQ(card["title"], "bob的聊天记录");
    EXPECT_EQ(card["desc"], "点击查看全部");
    EXPECT_TRUE(card["linkUrlTranspond"].is_null());
    ASSERT_TRUE(card["extendInfo"].is_array());
    ASSERT_EQ(card["extendInfo"].size(), 3u);
    // The full list by time, the summary in the given order.
    EXPECT_EQ(card["extendInfo"][0]["msgid"], "b");
    EXPECT_EQ(card["extendInfo"][2]["msgid"], "a");
    EXPECT_EQ(card["descTranspond"].get<std::string>(),
              R"(["bob: text of a","demo: text of b","bob: [代码段]"])");
    EXPECT_EQ(card["viewId"].get<std::string>().size(), 32u);
  }
  EXPECT_EQ(nlohmann::json::parse(got[0].extend)["viewId"],
            nlohmann::json::parse(got[1].extend)["viewId"]);

  // One byte more: uploaded with its MD5, and no list inside the record.
  baseline = peer().received().size();
  ZorviNavConfig::messageForward = size - 1;
  runForward(fwState(msgs, {fwTarget("bob@zorvi.local")}, true));
  ASSERT_TRUE(waitFor([&] { return done_ && !sentChats().empty(); }));
  got = sentChats();
  ASSERT_EQ(got.size(), 1u);
  const auto card = nlohmann::json::parse(got[0].extend);
  EXPECT_TRUE(card["extendInfo"].is_null());
  const std::string url = card.value("linkUrlTranspond", "");
  const std::string md5 = card.value("fileMD5Transpond", "");
  ASSERT_EQ(md5.size(), 32u);
  ASSERT_EQ(freshUploads().size(), 1u);
  const std::string stored = rest().filesDir() + "/upload/" + md5 + ".json";
  EXPECT_NE(url.find("/file/v2/download/" + md5 + ".json"), std::string::npos) << url;
  EXPECT_EQ(FileUtil::fileToMd5(QString::fromStdString(stored)).toStdString(), md5);
  // The record read back from the uploaded file is the full list by time.
  const auto rows = FileUtil::readShareMsgTrd(QString::fromStdString(stored),
                                              QString::fromStdString(md5).toUpper());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].msgid, std::optional<std::string>("b"));
  EXPECT_TRUE(zvsaveFiles().isEmpty()) << zvsaveFiles().join(",").toStdString();
}

TEST_F(ForwardPeersTest, ShareLinkOnlyWithASharePageAndTheCompactListKeepsTheGivenOrder) {
  ZorviNavConfig::shareurl = QString::fromStdString(rest().base()) + "/share?x=1";
  const std::vector<std::shared_ptr<DialogueProvider>> msgs = {
      fwRow("a", 300, "bob@zorvi.local"),
      fwRow("f", 100, "demo@zorvi.local", 5, R"({"FileName":"r.pdf"})")};
  msgs[1]->extendInfo = R"({"FileName":"r.pdf"})";
  ForwardSelectState s = fwState(msgs, {fwTarget("bob@zorvi.local")}, true);
  *s.leaveMessage = "look";
  runForward(s);
  ASSERT_TRUE(waitFor([&] { return !sentChats().empty(); }))
      << (zoneErrors.empty() ? "" : zoneErrors.back());
  const auto uploads = freshUploads();
  ASSERT_EQ(uploads.size(), 1u);
  const auto got = sentChats();
  ASSERT_EQ(got.size(), 1u);
  const std::string link = got[0].body;
  const std::string prefix = rest().base() + "/share?x=1&jdata=";
  ASSERT_EQ(link.rfind(prefix, 0), 0u) << link;
  const QByteArray address =
      QByteArray::fromBase64(QByteArray::fromStdString(link.substr(prefix.size())));
  EXPECT_TRUE(address.contains("/file/v2/download/")) << address.toStdString();
  const auto card = nlohmann::json::parse(got[0].extend);
  EXPECT_EQ(card["linkurl"], link);
  // The compact list as uploaded: the given order, the file's body in "b".
  const std::string name = QUrl(QString::fromLatin1(address)).path().section('/', -1).toStdString();
  std::ifstream in(rest().filesDir() + "/upload/" + name);
  const auto compact = nlohmann::ordered_json::parse(in);
  ASSERT_EQ(compact.size(), 2u);
  EXPECT_EQ(compact[0].dump(), R"({"d":2,"b":"text of a","t":1,"s":300,"n":"bob"})");
  EXPECT_EQ(compact[1].dump(),
            R"({"d":1,"b":"{\"FileName\":\"r.pdf\"}","t":5,"s":100,"n":"demo"})");
  EXPECT_EQ(card["descTranspond"].get<std::string>(), R"(["bob: text of a","demo: r.pdf"])");
  // Then the leave message, 200 ms later.
  clock.advance(200);
  ASSERT_TRUE(waitFor([&] { return sentChats().size() >= 2; }));
  EXPECT_EQ(sentChats()[1].body, "look");
  EXPECT_TRUE(zvsaveFiles().isEmpty()) << zvsaveFiles().join(",").toStdString();
}

TEST_F(ForwardPeersTest, UploadFailureSendsNothingAndTwoForwardsAtOnceSendTheirOwnRecords) {
  ZorviNavConfig::messageForward = 10;
  rest().route("/file/v3/upload/img", {{"status", 500}});
  runForward(fwState({fwRow("a", 1, "bob@zorvi.local")}, {fwTarget("bob@zorvi.local")}, true));
  ASSERT_TRUE(waitFor([&] { return done_; }));
  testing_support::settle(50);
  EXPECT_TRUE(sentChats().empty());
  EXPECT_TRUE(zvsaveFiles().isEmpty());

  rest().clearRoutes();
  bool firstDone = false;
  const ForwardSelectState first =
      fwState({fwRow("one", 1, "bob@zorvi.local")}, {fwTarget("bob@zorvi.local")}, true);
  platform::async::spawn([&firstDone, first]() -> QCoro::Task<void> {
    co_await ForwardUtil::forward(first);
    firstDone = true;
  });
  runForward(fwState({fwRow("two", 1, "bob@zorvi.local", 1, "another text")},
                     {fwTarget("bob@zorvi.local")}, true));
  ASSERT_TRUE(waitFor([&] { return done_ && firstDone && sentChats().size() >= 2; }));
  const auto got = sentChats();
  ASSERT_EQ(got.size(), 2u);
  std::set<std::string> views, md5s;
  for (const Sent& s : got) {
    const auto card = nlohmann::json::parse(s.extend);
    views.insert(card.value("viewId", ""));
    md5s.insert(card.value("fileMD5Transpond", ""));
  }
  EXPECT_EQ(views.size(), 2u);
  EXPECT_EQ(md5s.size(), 2u);
  EXPECT_TRUE(zvsaveFiles().isEmpty()) << zvsaveFiles().join(",").toStdString();
}

TEST_F(ForwardPeersTest, RecordTitleFromTheLocalCards) {
  exec(
      "insert or replace into IM_User (userid, xmppid, name, descinfo, headsrc) values "
      "('bob', 'bob@zorvi.local', 'Bob', '', '')");
  const QString own = ZorviBaseInfo::_instance().getFullJid();
  const auto title = [&](std::vector<std::shared_ptr<DialogueProvider>> msgs,
                         const Conversation& c) {
    return platform::async::testing::wait(CombinedForward::recordTitle(c, std::move(msgs)));
  };
  const Conversation bob = fwTarget("bob@zorvi.local");
  const auto fromBob = fwRow("a", 1, "bob@zorvi.local");
  auto fromMe = fwRow("b", 2, "demo@zorvi.local");
  fromMe->mFrom = own.toStdString();
  // Without a card of the user's own, the own name is the full JID.
  EXPECT_EQ(title({fromBob, fromMe}, bob), "Bob和" + own + "的聊天记录");
  exec(
      "insert or replace into IM_User (userid, xmppid, name, descinfo, headsrc) values "
      "('demo', ?, 'Demo', '', '')",
      {own.toStdString()});
  EXPECT_EQ(title({fromBob, fromMe}, bob), "Bob和Demo的聊天记录");
  EXPECT_EQ(title({fromMe}, bob), "Demo的聊天记录");
  EXPECT_EQ(title({fromBob}, bob), "Bob的聊天记录");
  EXPECT_EQ(title({fromBob}, fwTarget("nocard@conference.zorvi.local", 1)),
            "nocard@conference.zorvi.local的聊天记录");
}

TEST_F(ForwardPeersTest, SummaryTakesThreeLinesAndNamesNestedRecords) {
  TranspondMessageEntity nested;
  nested.title = std::string("inner");
  nested.isNewTranspond = true;
  std::vector<std::shared_ptr<DialogueProvider>> msgs = {
      fwRow("1", 1, "bob@zorvi.local", 666), fwRow("2", 2, "bob@zorvi.local", 64),
      fwRow("3", 3, "bob@zorvi.local", 2), fwRow("4", 4, "bob@zorvi.local"),
      fwRow("5", 5, "bob@zorvi.local")};
  msgs[0]->extendInfo = json_fields::encode(nested.toJson());
  msgs[2]->extendInfo = "not json";
  EXPECT_EQ(CombinedForward::summary(msgs),
            R"(["bob: [聊天记录]","bob: [代码段]","bob: null..."])");
  msgs.resize(3);
  EXPECT_EQ(CombinedForward::summary(msgs), R"(["bob: [聊天记录]","bob: [代码段]","bob: null"])");
  // A card shown as a link card gives its own title.
  nested.showas667 = true;
  msgs[0]->extendInfo = json_fields::encode(nested.toJson());
  msgs.resize(1);
  EXPECT_EQ(CombinedForward::summary(msgs), R"(["bob: inner"])");
}

TEST_F(ForwardPeersTest, RecordFilesAreFetchedCachedAndCheckedByTheirDigest) {
  std::vector<DialogueProvider> plain = {*fwRow("r1", 1, "bob@zorvi.local"),
                                         *fwRow("r2", 2, "demo@zorvi.local")};
  const QString local = FileUtil::writeShareMsgTrd(plain, "served.json");
  const QString md5 = FileUtil::fileToMd5(local);
  const std::string name = md5.toStdString() + ".json";
  const std::string served = rest().filesDir() + "/upload/" + name;
  QFile::remove(QString::fromStdString(served));
  ASSERT_TRUE(QFile::copy(local, QString::fromStdString(served)));
  QFile::remove(local);
  const std::string path = "/file/v2/download/" + name;
  const QString url = QString::fromStdString(rest().base() + path);
  const auto fetch = [&](const QString& digest) {
    return platform::async::testing::wait(ConversationTranspondPage::fetchRecord(url, digest));
  };
  const std::size_t before = rest().requestsTo(path).size();
  // Fresh, with the digest in upper case.
  auto rows = fetch(md5.toUpper());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[1]->msgid, std::optional<std::string>("r2"));
  EXPECT_EQ(rest().requestsTo(path).size(), before + 1);
  // Cached: the server's copy has gone, the local one is read.
  QFile::remove(QString::fromStdString(served));
  rows = fetch(md5);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 2u);
  EXPECT_EQ(rest().requestsTo(path).size(), before + 1);
  // Bytes that do not match the digest: the download and five more, then nothing.
  {
    std::ofstream out(served);
    out << "[]";
  }
  const QString other = FileUtil::generateMD5(QByteArray("another record"));
  EXPECT_FALSE(fetch(other));
  EXPECT_EQ(rest().requestsTo(path).size(), before + 1 + 6);
}

}  // namespace
