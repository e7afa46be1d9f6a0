// The list's revoke and resend over a signed-in connection: what the IM
// server receives. The list and the desktop composer share one dispatch, as on
// the home page, so a text sent again goes out through the composer.
#include "module/message_list/message_action_effects.h"
#include "module/message_list/message_list_component.h"

#include "manager/home_peers_fixture.h"
#include "models/conversation.h"
#include "network/im_signal.h"
#include "page_pc/home_page_pc/pc_bottom_editor_component/pc_bottom_editor_component.h"
#include "provider/chat_convert.h"
#include "utils/message_util.h"

#include <memory>

namespace {

using platform::pages::Action;

// The message list and the composer of one conversation, without views.
class ListAndComposer {
 public:
  struct States {
    MessageListComponentState list;
    PcBottomEditorComponentState editor;
  };

  ListAndComposer()
      : list_(MessageListComponent::create()),
        editor_(PcBottomEditorComponent::create()),
        core_(std::make_shared<platform::pages::detail::PageCore>()),
        states_(std::make_shared<States>()) {
    core_->dispatch = [this](const Action& a) { dispatch(a); };
    listCtx_ = platform::pages::Context<MessageListComponentState>(
        core_, [s = states_] { return s->list; });
    editorCtx_ = platform::pages::Context<PcBottomEditorComponentState>(
        core_, [s = states_] { return s->editor; });
  }
  ~ListAndComposer() { core_->alive = false; }
  ListAndComposer(const ListAndComposer&) = delete;
  ListAndComposer& operator=(const ListAndComposer&) = delete;

  void show(std::shared_ptr<Conversation> c) {
    states_->list.currentDesktopConversation = c;
    states_->list.conversation = c;
    states_->editor.conversation = c;
  }
  void dispatch(const Action& a) {
    actions.push_back(a.type);
    if (auto next = list_->reducers.reduce(states_->list, a))
      states_->list = *next;
    if (auto next = editor_->reducers.reduce(states_->editor, a))
      states_->editor = *next;
    list_->effects.run(a, listCtx_);
    editor_->effects.run(a, editorCtx_);
  }
  MessageListComponentState& list() { return states_->list; }

  std::vector<std::string> actions;

 private:
  std::shared_ptr<const platform::pages::Component<MessageListComponentState>> list_;
  std::shared_ptr<const platform::pages::Component<PcBottomEditorComponentState>> editor_;
  std::shared_ptr<platform::pages::detail::PageCore> core_;
  std::shared_ptr<States> states_;
  platform::pages::Context<MessageListComponentState> listCtx_;
  platform::pages::Context<PcBottomEditorComponentState> editorCtx_;
};

class MessageActionsPeersTest : public home_test::HomePeersTest {
 protected:
  void SetUp() override {
    HomePeersTest::SetUp();
    loginDemo();
    conv_ = std::make_shared<Conversation>();
    conv_->id = "bob@zorvi.local";
    conv_->realJid = "bob@zorvi.local";
    conv_->chatType = 0;
    page_ = std::make_unique<ListAndComposer>();
    page_->show(conv_);
  }
  void TearDown() override {
    page_.reset();
    HomePeersTest::TearDown();
  }

  // The user's own stored message to bob, listed.
  DialoguePtr listedOwn(const std::string& id,
                        std::int64_t type,
                        const std::string& content,
                        std::int64_t status) {
    const QString me = ZorviBaseInfo::_instance().getFullJid();
    ZVMessageModel m = MessageUtil::generateMessage(0, me, conv_->id, me);
    m.msgid = id;
    m.type = type;
    m.content = content;
    m.status = status;
    m.direction = 1;
    platform::async::testing::wait(IMDbManager::instance().insertChatMessage(m, false));
    DialoguePtr row = platform::async::testing::wait(ChatConvert::convertToProvider(nullptr, m));
    page_->list().messages.push_back(row);
    return row;
  }
  // The chat frames the server received for `id`.
  std::vector<nlohmann::json> framesOf(const std::string& id) {
    std::vector<nlohmann::json> out;
    for (const auto& f : fresh(im_signal::chat))
      if (f["inner"].value("messageId", "") == id)
        out.push_back(f);
    return out;
  }
  // The revoke frames the server received whose record names `id`.
  std::vector<nlohmann::json> revokesOf(const std::string& id) {
    std::vector<nlohmann::json> out;
    for (const auto& f : fresh(im_signal::revoke)) {
      const auto record =
          nlohmann::json::parse(f["inner"]["body"].value("value", "{}"), nullptr, false);
      if (record.is_object() && record.value("messageId", "") == id)
        out.push_back(f);
    }
    return out;
  }
  static std::string dump(const std::vector<nlohmann::json>& frames) {
    return nlohmann::json(frames).dump();
  }

  std::shared_ptr<Conversation> conv_;
  std::unique_ptr<ListAndComposer> page_;
};

TEST_F(MessageActionsPeersTest, RevokeReachesTheServerAsARevokeFrameOfTheRow) {
  listedOwn("before", 1, "x", 2);
  DialoguePtr row = listedOwn("rv-1", 1, "the text", 2);
  page_->dispatch(platform::pages::makeAction(MessageListComponentAction::revokeMessage, row));
  ASSERT_TRUE(waitFor([&] { return !revokesOf("rv-1").empty(); }))
      << dump(fresh(im_signal::revoke));
  const auto frames = revokesOf("rv-1");
  ASSERT_EQ(frames.size(), 1u) << dump(frames);
  const nlohmann::json& inner = frames[0]["inner"];
  EXPECT_EQ(inner.value("messageType", 0), -1) << inner.dump();
  EXPECT_EQ(frames[0].value("user", ""), "demo@zorvi.local");
  EXPECT_NE(frames[0].value("to", "").find("bob@zorvi.local"), std::string::npos);
  const auto record = nlohmann::json::parse(inner["body"].value("value", "{}"), nullptr, false);
  ASSERT_TRUE(record.is_object()) << inner.dump();
  EXPECT_EQ(record.value("messageId", ""), "rv-1");
  EXPECT_EQ(record.value("originalMessage", ""), "the text");
  EXPECT_EQ(record.value("msgType", 0), 1);
  // The row became the revoke row at its place.
  ASSERT_TRUE(waitFor([&] { return page_->list().messages[1]->type == -1; }));
  EXPECT_EQ(page_->list().messages[1]->msgid, "rv-1");

  // Another's message is refused: nothing more reaches the server.
  DialoguePtr theirs = std::make_shared<DialogueProvider>(*listedOwn("rv-2", 1, "t", 2));
  theirs->direction = 0;
  theirs->mFrom = "bob@zorvi.local";
  page_->dispatch(platform::pages::makeAction(MessageListComponentAction::revokeMessage, theirs));
  DialoguePtr probe = listedOwn("rv-3", 1, "probe", 2);
  page_->dispatch(platform::pages::makeAction(MessageListComponentAction::revokeMessage, probe));
  ASSERT_TRUE(waitFor([&] { return !revokesOf("rv-3").empty(); }));
  EXPECT_TRUE(revokesOf("rv-2").empty()) << dump(revokesOf("rv-2"));
}

TEST_F(MessageActionsPeersTest, ResendSendsTheFailedRowAgainUnderItsMsgid) {
  struct Case {
    const char* name;
    std::string id;
    std::int64_t type;
    std::string content;
  };
  // A text goes through the composer, a code message straight to the connection.
  const std::vector<Case> cases = {{"text", "rs-text", 1, "sent again"},
                                   {"code", "rs-code", 64, "int main() {}"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialoguePtr row = listedOwn(c.id, c.type, c.content, 0);
    const std::size_t at = page_->list().messages.size() - 1;
    page_->dispatch(platform::pages::makeAction(MessageListComponentAction::resendMessage, row));
    ASSERT_TRUE(waitFor([&] { return !framesOf(c.id).empty(); })) << dump(fresh(im_signal::chat));
    const auto frames = framesOf(c.id);
    ASSERT_EQ(frames.size(), 1u) << dump(frames);
    EXPECT_EQ(frames[0]["inner"].value("messageType", 0), c.type);
    EXPECT_EQ(frames[0]["inner"]["body"].value("value", ""), c.content);
    // One row, in place, under the same msgid.
    ASSERT_EQ(page_->list().messages.size(), at + 1);
    EXPECT_EQ(page_->list().messages[at]->msgid, c.id);
    EXPECT_EQ(rows("select msgid from IM_Message where msgid = ?", {c.id}).size(), 1u);
  }
  // The text was the composer's to send.
  EXPECT_NE(std::find(page_->actions.begin(), page_->actions.end(),
                      std::string(MessageResendActions::rendTextImageMessage)),
            page_->actions.end());
}

}  // namespace
