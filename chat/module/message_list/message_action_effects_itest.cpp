// The list's actions on messages against the real store, the frames handed
// to the IM connection and the REST peer: revoke (record, stored row, row
// replaced in place; another's row refused), resend by type, deleting a
// selection, favourite stickers, and content shared into the conversation.
#include "module/message_list/message_action_effects.h"
#include "module/message_list/processors/message_menu_actions.h"

#include "manager/im_database_manager.h"
#include "manager/im_message_manager.h"
#include "manager/session_services.h"
#include "models/client_config_data.h"
#include "models/extend_message_entity.h"
#include "network/message.pb.h"
#include "network/pb_message_decoder.h"
#include "provider/chat_convert.h"
#include "testing/list_background.h"
#include "testing/message_list_harness.h"
#include "testing/qt_test_support.h"
#include "testing/recording_services.h"
#include "testing/store_rest_fixture.h"
#include "tools/dio_manager.h"
#include "tools/net_settings.h"
#include "utils/event_bus.h"

#include "peers/chat_rest/rest_peer.h"
#include "platform/async/spawn.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QVariantMap>

#include <map>

namespace {

namespace MaeA = MessageListComponentAction;

class MessageActionsTest : public store_test::StoreRestTest {
 protected:
  void SetUp() override {
    StoreRestTest::SetUp();
    ImMessageManager::resetForTest();
    const QString base = QString::fromStdString(peer_->base());
    NetSettings::setImServiceUrl(base);
    ZorviNavConfig::httpurl = base + "/package/newapi";
    ZorviNavConfig::fileurl = base;
    ZorviBaseInfo::_instance().remoteKey = "remote-key";
    ZorviBaseInfo::_instance().jidModel.resource = "pc";
    testing_support::routeListCards(*peer_, "d1", {{"bob", "Bob"}});
    conv_ = std::make_shared<Conversation>();
    conv_->id = "bob@d1";
    conv_->realJid = "bob@d1";
    list_.show(conv_);
    handle_ = EventBus::instance().addEvent(
        "clear_chat_record_by_msgid", [this](const QString&, const std::any& p, const std::any&) {
          if (const auto* ids = std::any_cast<std::vector<QString>>(&p))
            cleared_.push_back(*ids);
        });
  }
  void TearDown() override {
    testing_support::quietList([this] { settle(); });
    EventBus::instance().removeEvent("clear_chat_record_by_msgid", handle_);
    ImMessageManager::resetForTest();
    StoreRestTest::TearDown();
  }

  // A stored message of this conversation and its row, listed.
  DialoguePtr listed(ZVMessageModel m, bool mine) {
    mine ? send(m) : receive(m);
    DialoguePtr row = testing_support::wait(ChatConvert::convertToProvider(nullptr, m));
    DialogueRows rows = list_.state.messages;
    rows.push_back(row);
    list_.state.messages = rows;
    return row;
  }
  DialoguePtr ownSent(const std::string& id, std::int64_t type, const std::string& content) {
    ZVMessageModel m = own(id, "bob@d1", 1000);
    m.type = type;
    m.status = 2;
    m.content = content;
    return listed(m, true);
  }
  int indexOf(const std::string& id) const {
    for (std::size_t i = 0; i < list_.state.messages.size(); ++i)
      if (list_.state.messages[i]->msgid == id)
        return int(i);
    return -1;
  }
  // The frames queued for the connection (none is open here), decoded.
  static std::vector<zorvi::im::XmppMessage> queuedMessages() {
    std::vector<zorvi::im::XmppMessage> out;
    for (const auto& q : ImMessageManager::msgQuene) {
      PBMessageDecoder d;
      for (const auto& pm : d.parseMessage(q.item).messages) {
        zorvi::im::XmppMessage x;
        EXPECT_TRUE(x.ParseFromString(pm.message()));
        out.push_back(x);
      }
    }
    return out;
  }
  template <typename F>
  void until(F done) {
    ASSERT_TRUE(testing_support::pumpUntil(done));
  }

  testing_support::MessageListHarness list_;
  std::shared_ptr<Conversation> conv_;
  std::vector<std::vector<QString>> cleared_;
  EventBus::Handle handle_{};
};

TEST_F(MessageActionsTest, RevokeRecordStoredAndRowReplacedInPlace) {
  struct Case {
    std::int64_t type;
    std::string content;
    bool original;  // the record carries the text
  };
  const std::vector<Case> cases = {{1, "the text", true}, {3, "[img]", false}};
  // The conversation list rebuilds on "update_session": what it reads then
  // already holds the revocation.
  std::map<std::string, std::int64_t> readOnUpdate;
  std::string revoking;
  const auto h = EventBus::instance().addEvent(
      "update_session", [&](const QString&, const std::any&, const std::any&) {
        platform::async::spawn([&readOnUpdate, id = revoking]() -> QCoro::Task<void> {
          const auto m = co_await IMDbManager::instance().queryMessageById(id);
          readOnUpdate[id] = m ? m->type.value_or(0) : 0;
        });
      });
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string id = "rv" + std::to_string(n++);
    ownSent("before" + id, 1, "x");
    DialoguePtr row = ownSent(id, c.type, c.content);
    ownSent("after" + id, 1, "y");
    const int at = indexOf(id);
    const std::size_t queued = queuedMessages().size();
    revoking = id;
    list_.dispatch(platform::pages::makeAction(MaeA::revokeMessage, row));
    until([&] { return list_.state.messages[std::size_t(at)] != row; });
    const DialoguePtr now = list_.state.messages[std::size_t(at)];
    EXPECT_EQ(now->msgid, id);
    EXPECT_EQ(now->type, -1);
    EXPECT_EQ(now->direction, 2);
    EXPECT_EQ(indexOf("after" + id), at + 1);

    settle();
    EXPECT_EQ(message(id, "type"), -1);
    EXPECT_EQ(message(id, "direction"), 2);
    const auto record = nlohmann::json::parse(message(id, "extend_info").get<std::string>());
    EXPECT_EQ(record["messageId"], id);
    EXPECT_EQ(record["fromId"], store_test::kMe);
    EXPECT_EQ(record["msgType"], c.type);
    EXPECT_EQ(record["fromPlat"], 1);
    EXPECT_TRUE(record["message"].get<std::string>().find(" 撤回了一条消息") != std::string::npos ||
                record["message"].get<std::string>().find(" revoke a message") !=
                    std::string::npos);
    if (c.original) {
      EXPECT_EQ(record["originalMessage"], c.content);
    } else {
      EXPECT_TRUE(record["originalMessage"].is_null());
    }

    const auto frames = queuedMessages();
    ASSERT_EQ(frames.size(), queued + 1);
    EXPECT_EQ(frames.back().messagetype(), -1);
    EXPECT_EQ(nlohmann::json::parse(frames.back().body().value()), record);
    until([&] { return readOnUpdate.count(id) == 1; });
    EXPECT_EQ(readOnUpdate[id], -1);
  }
  EventBus::instance().removeEvent("update_session", h);
}

TEST_F(MessageActionsTest, RevokeRefusesRowsThatAreNotTheUsersOwnSentOnes) {
  ZVMessageModel theirs = received("theirs", "bob@d1", 1000);
  DialoguePtr a = listed(theirs, false);
  ZVMessageModel failed = own("failed", "bob@d1", 1000);
  failed.status = 0;
  DialoguePtr b = listed(failed, true);
  // Claims to be own (direction 1, sent) but names another sender.
  DialoguePtr forged = std::make_shared<DialogueProvider>(*ownSent("forged", 1, "t"));
  forged->mFrom = "bob@d1";
  for (const auto& row : {a, b, forged})
    list_.dispatch(platform::pages::makeAction(MaeA::revokeMessage, row));
  testing_support::settle(20);
  settle();
  EXPECT_TRUE(queuedMessages().empty());
  for (const char* id : {"theirs", "failed", "forged"})
    EXPECT_EQ(message(id, "type"), 1) << id;
  EXPECT_TRUE(list_.of(MessageListComponentAction::updateMessage).empty());
}

TEST_F(MessageActionsTest, RevokeAfterTheConversationChangedSendsNothing) {
  DialoguePtr row = ownSent("late", 1, "t");
  list_.dispatch(platform::pages::makeAction(MaeA::revokeMessage, row));
  list_.switchAway();  // before the card lookup answers
  testing_support::settle(20);
  settle();
  EXPECT_TRUE(queuedMessages().empty());
  EXPECT_EQ(message("late", "type"), 1);
}

TEST_F(MessageActionsTest, ResendKeepsTheRowInPlaceUnderItsMsgid) {
  const QString ownCopy = dir_.filePath("report.pdf");
  {
    QFile f(ownCopy);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("pdf");
  }
  auto backup = [](const QString& path) {
    return nlohmann::json::array(
               {{{"type", 10002}, {"data", {{"filePath", path.toStdString()}, {"fileSize", 3}}}}})
        .dump();
  };
  struct Case {
    std::string id;
    std::int64_t type;
    std::string backupInfo;
    std::string composerAction;  // empty: no composer action
    bool resent;
  };
  const std::vector<Case> cases = {
      {"t1", 1, "", MessageResendActions::rendTextImageMessage, true},
      {"p1", 3, "", MessageResendActions::rendTextImageMessage, true},
      {"v1", 2, "", "", false},
      {"f-none", 5, "", "", false},
      {"f-gone", 5, backup(dir_.filePath("missing.pdf")), "", false},
      {"f-own", 5, backup(ownCopy), MessageResendActions::resendFile, true},
      {"m-own", 32, backup(ownCopy), MessageResendActions::resendVideo, true},
      {"c1", 64, "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    ZVMessageModel m = own(c.id, "bob@d1", 1000);
    m.type = c.type;
    m.status = 0;
    m.backupInfo = c.backupInfo;
    DialoguePtr row = listed(m, true);
    const int at = indexOf(c.id);
    const std::size_t before = list_.actions.size();
    list_.dispatch(platform::pages::makeAction(MaeA::resendMessage, row));
    std::vector<std::string> types;
    for (std::size_t i = before; i < list_.actions.size(); ++i)
      types.push_back(list_.actions[i].type);
    const bool askedComposer =
        !c.composerAction.empty() &&
        std::find(types.begin(), types.end(), c.composerAction) != types.end();
    EXPECT_EQ(askedComposer, !c.composerAction.empty());
    ASSERT_EQ(indexOf(c.id), at);  // never removed
    EXPECT_EQ(list_.state.messages[std::size_t(at)]->status, c.resent ? 1 : 0);
    if (c.composerAction == MessageResendActions::resendFile) {
      const auto map = list_.of(c.composerAction).back().as<QVariantMap>();
      EXPECT_EQ(map.value("msgId").toString(), QString::fromStdString(c.id));
      EXPECT_EQ(map.value("fileParam").toMap().value("filePath").toString(), ownCopy);
    }
    if (!c.resent) {
      EXPECT_GE(linesWith(QString::fromStdString(c.id)), 1);
    }
  }
  // The code message went to the sender again under its own id, once.
  settle();
  EXPECT_EQ(query("select count(*) as n from IM_Message where msgid = 'c1'").front()["n"], 1);
  bool found = false;
  for (const auto& q : ImMessageManager::msgModelQuene)
    found = found || q.item.msgid == std::string("c1");
  for (const auto& q : ImMessageManager::unacknowledged)
    found = found || q.item.msgid == std::string("c1");
  EXPECT_TRUE(found);
}

TEST_F(MessageActionsTest, DeletingASelectionEndsSelectModeOnceStored) {
  DialogueRows picked;
  for (const char* id : {"d1", "d2", "d3"})
    picked.push_back(ownSent(id, 1, "x"));
  list_.dispatch(platform::pages::makeAction(MaeA::updateSelectMode,
                                             std::pair<bool, DialoguePtr>{true, picked[0]}));
  list_.dispatch(platform::pages::makeAction(MaeA::deleteSelectedMsgs, picked));
  until([&] { return !cleared_.empty(); });
  EXPECT_EQ(cleared_.front(), (std::vector<QString>{"d1", "d2", "d3"}));
  EXPECT_FALSE(list_.state.isSelectMode);
  EXPECT_TRUE(list_.state.selectedMsgs.empty());
  for (const char* id : {"d1", "d2", "d3"})
    EXPECT_TRUE(message(id, "msgid").is_null()) << id;

  // Nothing left to delete: no event, select mode stays.
  list_.dispatch(platform::pages::makeAction(MaeA::updateSelectMode,
                                             std::pair<bool, DialoguePtr>{true, picked[0]}));
  list_.dispatch(platform::pages::makeAction(MaeA::deleteSelectedMsgs, picked));
  testing_support::settle(20);
  settle();
  EXPECT_EQ(cleared_.size(), 1u);
  EXPECT_TRUE(list_.state.isSelectMode);
}

TEST(MessageActionKeys, StickerKeyIsThePlainNameWithoutExtension) {
  const std::vector<std::pair<QString, QString>> cases = {
      {"https://h/a/b/cat.png", "cat"},
      {"https://h/a/b/cat.tar.gz", "cat.tar"},
      {"https://h/a/b/noext", "noext"},
      {"plain.gif", "plain"},
      {"https://h/a/", ""},
      {"https://h/a/.hidden", ""},
  };
  for (const auto& [url, key] : cases)
    EXPECT_EQ(MessageActionEffects::stickerKey(url), key) << url.toStdString();
}

TEST_F(MessageActionsTest, AddStickerAsksTheServerOnlyForANewKey) {
  const std::string kSet = "/package/newapi/configuration/setclientconfig.belmo";
  std::vector<std::any> favoured;
  const auto h = EventBus::instance().addEvent(
      "favor_emo_update",
      [&](const QString&, const std::any& p, const std::any&) { favoured.push_back(p); });
  auto sentSets = [&] { return peer_->requestsTo(kSet).size(); };

  list_.dispatch(platform::pages::makeAction(MaeA::addSticker,
                                             QVariantMap{{"imgUrl", "https://h/e/smile.png"}}));
  until([&] { return !favoured.empty(); });
  ASSERT_EQ(sentSets(), 1u);
  const auto body = nlohmann::json::parse(peer_->requestsTo(kSet).back().value("body", "{}"));
  EXPECT_EQ(body.value("key", ""), "kCollectionCacheKey");
  EXPECT_EQ(body.value("subkey", ""), "smile");
  EXPECT_EQ(body.value("value", ""), "https://h/e/smile.png");
  EXPECT_EQ(body.value("operate_plat", ""), "Mac");
  EXPECT_EQ(body.value("resource", ""), "pc");
  EXPECT_EQ(linesWith("已添加到表情"), 1);

  // Stored now: the same key makes no call.
  list_.dispatch(platform::pages::makeAction(MaeA::addSticker,
                                             QVariantMap{{"imgUrl", "https://other/x/smile.png"}}));
  until([&] { return linesWith("该表情已存在") == 1; });
  EXPECT_EQ(linesWith("表情文件  smile 已存在"), 1);
  // An empty address does nothing at all.
  list_.dispatch(platform::pages::makeAction(MaeA::addSticker, QVariantMap{}));
  testing_support::settle(20);
  EXPECT_EQ(sentSets(), 1u);

  // A failed call says so.
  peer_->route(kSet, {{"status", 500}});
  list_.dispatch(platform::pages::makeAction(MaeA::addSticker,
                                             QVariantMap{{"imgUrl", "https://h/e/wink.png"}}));
  until([&] { return linesWith("添加表情失败") == 1; });
  EXPECT_EQ(favoured.size(), 1u);
  EventBus::instance().removeEvent("favor_emo_update", h);
}

TEST_F(MessageActionsTest, ForwardAsksForThePickerAndBroadcastReachesTheReducer) {
  DialoguePtr row = ownSent("fw", 1, "x");
  // The picker's route is asked for (the picker itself is shown by its gui tests).
  list_.dispatch(platform::pages::makeAction(MaeA::forwardMsgs, DialogueRows{row}));
  list_.dispatch(platform::pages::makeAction(MaeA::combineForwardMsgs, DialogueRows{row}));
  testing_support::settle(20);
  EXPECT_EQ(linesWith("服务未接入: forward_util"), 0);
  EXPECT_EQ(linesWith("page/forwardSelectPage"), 2);
  list_.dispatch(platform::pages::makeAction(MaeA::updateSelectModeBrocast,
                                             std::pair<bool, DialoguePtr>{true, row}));
  EXPECT_TRUE(list_.state.isSelectMode);
  ASSERT_EQ(list_.state.selectedMsgs.size(), 1u);
  EXPECT_EQ(list_.state.selectedMsgs[0]->msgid, "fw");
}

// The composer actions a list of shared items asked for, each as one line
// ("<action> <payload>"), and the toasts shown meanwhile.
class MessageShareTest : public MessageActionsTest {
 protected:
  struct Sent {
    QStringList actions;
    QStringList toasts;
  };
  Sent share(const QStringList& items) {
    const std::size_t actionsBefore = list_.actions.size();
    const std::size_t linesBefore = lines_.size();
    list_.state.sharemessage = items;
    list_.dispatch(platform::pages::makeAction(MaeA::handlerShareMessage));
    Sent out;
    for (std::size_t i = actionsBefore; i < list_.actions.size(); ++i) {
      const auto& a = list_.actions[i];
      const QString type = QString::fromStdString(a.type);
      if (!type.startsWith("BottomEditorComponentAction."))
        continue;
      QString payload;
      if (const auto* m = std::any_cast<QVariantMap>(&a.payload)) {
        QStringList parts;
        for (auto it = m->begin(); it != m->end(); ++it)
          parts << it.key() + "=" + it.value().toString();
        payload = parts.join(",");
      } else if (const auto* t = std::any_cast<QString>(&a.payload)) {
        payload = *t;
      } else if (const auto* e = std::any_cast<ExtendMessageEntity>(&a.payload)) {
        payload = QString::fromStdString("linkurl=" + e->linkurl.value_or("") + ",title=" +
                                         e->title.value_or("") + ",desc=" + e->desc.value_or(""));
      } else {
        payload = "(unexpected payload)";
      }
      out.actions << type.mid(type.indexOf('.') + 1) + " " + payload;
    }
    for (std::size_t i = linesBefore; i < lines_.size(); ++i)
      if (lines_[i].startsWith("toast without a window: "))
        out.toasts << lines_[i].mid(24);
    return out;
  }
};

TEST_F(MessageShareTest, EachSharedItemIsSentByItsTypeOrRefusedWithItsToast) {
  const QString empty = "无效的空文件";
  const QString tooLarge = "文件太大，超出先限制，请使用PC端发送";
  struct Case {
    const char* name;
    QString item;
    QString sent;   // the composer action, "" for none
    QString toast;  // "" for none
  };
  const std::vector<Case> cases = {
      {"file at the limit",
       R"({"type":"file","filePath":"/s/a.bin","fileName":"a.bin","fileSize":335544320,)"
       R"("fileMd5":"m5"})",
       "sendFile fileMd5=m5,fileName=a.bin,filePath=/s/a.bin,fileSize=320.00M", ""},
      {"file one byte above the limit",
       R"({"type":"file","filePath":"/s/a.bin","fileName":"a.bin","fileSize":335544321})", "",
       tooLarge},
      {"empty file", R"({"type":"file","filePath":"/s/a.bin","fileName":"a.bin","fileSize":0})", "",
       empty},
      {"file without a size", R"({"type":"file","filePath":"/s/a.bin"})", "", empty},
      {"file without a path", R"({"type":"file","fileSize":10})", "", empty},
      {"small file, no name or MD5", R"({"type":"file","filePath":"/s/b","fileSize":512})",
       "sendFile fileMd5=,fileName=,filePath=/s/b,fileSize=512B", ""},
      {"image", R"({"type":"image","filePath":"/s/p.png","fileWidth":640,"fileHeight":480})",
       "sendImage fileHeight=480,filePath=/s/p.png,fileWidth=640", ""},
      {"image without sizes", R"({"type":"image","filePath":"/s/p.png"})",
       "sendImage fileHeight=0,filePath=/s/p.png,fileWidth=0", ""},
      {"image without a path", R"({"type":"image","fileWidth":640})", "", empty},
      {"text", R"({"type":"text","content":"hello there"})", "sendTextMessage hello there", ""},
      {"empty text", R"({"type":"text","content":""})", "", ""},
      {"link", R"({"type":"url","url":"https://w/x","title":"T","content":"D"})",
       "shareUrlMessage linkurl=https://w/x,title=T,desc=D", ""},
      {"link without an address", R"({"type":"url","title":"T"})", "", ""},
      {"video with a thumbnail",
       R"({"type":"video","filePath":"/s/v.mp4","fileWidth":640,"fileHeight":480,)"
       R"("duration":12,"size":1048576,"thumbFilePath":"/s/v.jpg"})",
       "sendVideo duration=12,fileHeight=480,filePath=/s/v.mp4,fileWidth=640,size=1.00M,"
       "thumbFilePath=/s/v.jpg",
       ""},
      {"video without a thumbnail", R"({"type":"video","filePath":"/s/v.mp4","size":2048})",
       "sendVideo duration=0,fileHeight=0,filePath=/s/v.mp4,fileWidth=0,size=2.00K", ""},
      {"empty video", R"({"type":"video","filePath":"/s/v.mp4","size":0})", "", empty},
      {"video without a path", R"({"type":"video","size":10})", "", empty},
      {"unknown type", R"({"type":"sticker","id":"s1"})", "", "文件解析失败"},
      {"no type", R"({"filePath":"/s/a.bin"})", "", "文件解析失败"},
      {"not JSON", "not json", "", ""},
      {"a JSON list", "[1,2]", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int decodeErrors = linesWith("system_share_vantle, shareMessage decode json error ");
    const int unknown = linesWith("system_share_vantle, shareMessage type no implentment json: ");
    const Sent sent = share({c.item});
    EXPECT_EQ(sent.actions, c.sent.isEmpty() ? QStringList() : QStringList{c.sent});
    EXPECT_EQ(sent.toasts, c.toast.isEmpty() ? QStringList() : QStringList{c.toast});
    EXPECT_TRUE(list_.state.sharemessage.isEmpty());
    const bool undecodable = !c.item.startsWith("{");
    EXPECT_EQ(linesWith("system_share_vantle, shareMessage decode json error ") - decodeErrors,
              undecodable ? 1 : 0);
    EXPECT_EQ(linesWith("system_share_vantle, shareMessage type no implentment json: ") - unknown,
              c.toast == "文件解析失败" ? 1 : 0);
  }
  EXPECT_EQ(linesWith(R"(json: {"type":"sticker","id":"s1"} type: sticker)"), 1);
}

TEST_F(MessageShareTest, AListIsSentInOrderPastARefusedItemAndOnlyOnce) {
  const QStringList items = {
      R"({"type":"text","content":"first"})",
      R"({"type":"sticker"})",
      R"({"type":"file","filePath":"/s/big","fileSize":335544321})",
      R"({"type":"text","content":"last"})",
  };
  const Sent sent = share(items);
  EXPECT_EQ(sent.actions, (QStringList{"sendTextMessage first", "sendTextMessage last"}));
  EXPECT_EQ(sent.toasts, (QStringList{"文件解析失败", "文件太大，超出先限制，请使用PC端发送"}));
  EXPECT_TRUE(list_.state.sharemessage.isEmpty());

  // Emptied: running again sends nothing.
  const std::size_t before = list_.actions.size();
  list_.dispatch(platform::pages::makeAction(MaeA::handlerShareMessage));
  EXPECT_EQ(list_.actions.size(), before + 1);
}

TEST_F(MessageShareTest, TheFirstReadingOfTheRowsSendsTheSharedContentOnce) {
  ownSent("m1", 1, "stored");
  list_.state.messages.clear();
  list_.state.sharemessage = {R"({"type":"text","content":"shared"})"};
  list_.dispatch(platform::pages::makeAction(MaeA::onLoginSyncDone));
  until([&] { return !list_.of(MessageShareActions::sendTextMessage).empty(); });
  EXPECT_TRUE(list_.state.sharemessage.isEmpty());
  ASSERT_EQ(list_.of(MessageShareActions::sendTextMessage).size(), 1u);
  EXPECT_EQ(list_.of(MessageShareActions::sendTextMessage)[0].as<QString>(), "shared");
  // The rows came first.
  const auto types = list_.types();
  const auto setAt = std::find(types.begin(), types.end(), MaeA::setMessages);
  const auto sentAt = std::find(types.begin(), types.end(), MessageShareActions::sendTextMessage);
  EXPECT_LT(setAt, sentAt);

  // Opened again: nothing more is sent.
  const std::size_t setsBefore = list_.of(MaeA::setMessages).size();
  list_.dispatch(platform::pages::makeAction(MaeA::onLoginSyncDone));
  until([&] { return list_.of(MaeA::setMessages).size() > setsBefore; });
  settle();
  EXPECT_EQ(list_.of(MessageShareActions::sendTextMessage).size(), 1u);
}

}  // namespace
