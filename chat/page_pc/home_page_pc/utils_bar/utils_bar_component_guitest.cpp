// The tool row above the composer as a user meets it: the group's plug-ins
// fetched from the REST peer and shared with the title bar, the fixed
// buttons and what a press on each starts, and the presses that do nothing.
#include "page_pc/home_page_pc/utils_bar/utils_bar_component.h"

#include "manager/pc_screen_capture_manager.h"
#include "models/conversation.h"
#include "page_pc/emotion_page/emotion_page.h"
#include "page_pc/home_page_pc/home_page_pc_action.h"
#include "page_pc/home_page_pc/pc_bottom_editor_component/pc_bottom_editor_state.h"
#include "page_pc/home_page_pc/top_title_bar_action.h"
#include "testing/rest_widget_fixture.h"
#include "utils/emotion/emotion_util.h"
#include "utils/pc_webview_control.h"
#include "utils/url_utils.h"
#include "views/commom_widget.h"
#include "views/custom_popup_menu.h"
#include "views/pop_view_tool.h"

#include "platform/channel/channel.h"
#include "platform/navigator/navigator.h"
#include "testing/widget_app.h"

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using UbgJ = nlohmann::json;
constexpr const char* kUbgPluginPath = "/package/newapi/muc_plugin/get_muc_plugins_new.belmo";
constexpr const char* kUbgSetEditor = "utilsBarTest/setEditor";  // PcBottomEditorComponentState

class UbgHostView : public platform::pages::View<PcBottomEditorComponentState> {
 public:
  void build() override {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(slot("utilsBarComponent"));
    column->addStretch(1);
  }
  void render(const PcBottomEditorComponentState&) override {}
};

UbgJ ubgPlugin(const std::string& name, std::optional<int> type, bool withEvent = true) {
  UbgJ d = {{"iconurl", "https://img.example/" + name + ".png"}, {"icontip", name}};
  if (withEvent)
    d["eventurl"] = "https://app.example/" + name;
  if (type)
    d["icontype"] = *type;
  return {{"muc_name", "team"}, {"appcode", name}, {"plugin_data", d}};
}

std::shared_ptr<Conversation> ubgConversation(const char* id, int type) {
  auto c = std::make_shared<Conversation>();
  c->id = QString::fromLatin1(id);
  c->chatType = type;
  return c;
}

QStringList ubgTips(const std::vector<ImGroupMucPlugin>& list) {
  QStringList out;
  for (const auto& p : list)
    out << QString::fromStdString(p.pluginData ? p.pluginData->icontip.value_or("") : "");
  return out;
}

class UtilsBarTest : public testing_support::RestCallsWidgetTest {
 public:
  static void SetUpTestSuite() {
    RestCallsWidgetTest::SetUpTestSuite();
    registerSendCodePage();
  }

 protected:
  void SetUp() override {
    RestCallsWidgetTest::SetUp();
    PCWebViewControl::resetForTest();
    PCWebViewControl::setMessengerForTest(&messenger);
    platform::channel::MethodChannel(messenger, QStringLiteral("webview_mac"))
        .setMethodCallHandler(
            [this](const platform::channel::MethodCall& call, platform::channel::MethodResult r) {
              webCalls << call.method;
              r.success();
            });
    ScreenCaptureServices services = PCScreenCaptureManager::defaultServices();
    // Without the recording right a capture only asks for it: enough to see
    // that one started and with which flag, without touching the display.
    services.hasRecordPermission = [] { return false; };
    services.requestRecordPermission = [this] { ++captures; };
    PCScreenCaptureManager::instance().setServicesForTest(services);
    page = std::make_shared<platform::pages::Page<PcBottomEditorComponentState>>();
    page->addSlot<UtilsBarComponentState>("utilsBarComponent", UtilsBarComponent::create(),
                                          UtilsBarConnector());
    page->reducers.on(kUbgSetEditor,
                      [](const PcBottomEditorComponentState&, const platform::pages::Action& a) {
                        return a.as<PcBottomEditorComponentState>();
                      });
    for (const char* type :
         {TopTitleBarComponentAction::updateExtraButtons,
          TopTitleBarComponentAction::setCurrentMucPlugin, HomePagePcAction::changeRecordSearchShow,
          PcBottomEditorComponentAction::sendFile}) {
      page->effects.on(type, [this](const platform::pages::Action& a,
                                    const platform::pages::Context<PcBottomEditorComponentState>&) {
        actions.push_back(a);
      });
    }
    page->view = platform::pages::viewOf<PcBottomEditorComponentState, UbgHostView>();
    nav = std::make_unique<platform::navigator::Navigator>();
    nav->resize(900, 300);
    root = page->build();
    rootTask = std::make_unique<QCoro::Task<QVariant>>(nav->push(root));
    nav->show();
    pump();
  }
  void TearDown() override {
    UtilsBarComponent::setFilePicker({});
    nav.reset();
    pump();
    PCScreenCaptureManager::instance().resetForTest();
    PCWebViewControl::resetForTest();
    RestCallsWidgetTest::TearDown();
  }
  void pump() {
    for (int i = 0; i < 3; ++i) {
      QApplication::processEvents();
      QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  platform::pages::View<PcBottomEditorComponentState>* view() {
    return static_cast<platform::pages::View<PcBottomEditorComponentState>*>(root);
  }
  UtilsBarComponentState bar() { return view()->context().state().utilsBarComponentState; }
  // Switches the composer as it does: its own conversation first, then the bar.
  void switchTo(std::shared_ptr<Conversation> c) {
    PcBottomEditorComponentState s = view()->context().state();
    s.conversation = c;
    view()->dispatch(platform::pages::makeAction(kUbgSetEditor, s));
    const size_t before = count(TopTitleBarComponentAction::updateExtraButtons);
    view()->dispatch(UtilsBarComponentActionCreator::updateConversation(c));
    ASSERT_TRUE(testing_support::pumpUntil(
        [&] { return count(TopTitleBarComponentAction::updateExtraButtons) > before; }));
    pump();
  }
  void setEditorText(const QString& text) {
    PcBottomEditorComponentState s = view()->context().state();
    s.utilsBarComponentState.editorText = text;
    view()->dispatch(platform::pages::makeAction(kUbgSetEditor, s));
  }
  size_t count(const char* type) const {
    size_t n = 0;
    for (const auto& a : actions)
      n += a.type == type;
    return n;
  }
  std::vector<ImGroupMucPlugin> lastTitleBarList() const {
    for (auto it = actions.rbegin(); it != actions.rend(); ++it)
      if (it->type == TopTitleBarComponentAction::updateExtraButtons)
        return it->as<std::vector<ImGroupMucPlugin>>();
    return {};
  }
  // The row's buttons as "name:tooltip", in order.
  QStringList buttons() {
    pump();
    QStringList out;
    auto* row = root->findChild<QWidget*>(QStringLiteral("utilsBar"));
    for (QWidget* w : row->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (auto* tip = dynamic_cast<CommonTooltip*>(w))
        out << tip->objectName().chopped(3) + ":" + tip->message();
      else if (w->objectName().startsWith(QLatin1String("utilsBar")))
        out << w->objectName() + ":";
    }
    return out;
  }
  // What is open over the bar, if visible; popped pages are freed first.
  QPlainTextEdit* codeField() {
    pump();
    auto* f = nav->findChild<QPlainTextEdit*>(QStringLiteral("sendCodeField"));
    return f && f->isVisible() ? f : nullptr;
  }
  QLabel* hideMenuText() {
    pump();
    auto* l = nav->findChild<QLabel*>(QStringLiteral("utilsBarHideCaptureText"));
    return l && l->isVisible() ? l : nullptr;
  }
  QWidget* button(const QString& name) {
    pump();
    return root->findChild<QWidget*>(name);
  }
  void press(const QString& name, Qt::MouseButton b = Qt::LeftButton) {
    QWidget* w = button(name);
    ASSERT_TRUE(w) << name.toStdString();
    QTest::mousePress(w, b, {}, w->rect().center());
    QTest::mouseRelease(w, b, {}, w->rect().center());
    pump();
  }

  platform::channel::Messenger messenger;
  std::shared_ptr<platform::pages::Page<PcBottomEditorComponentState>> page;
  std::unique_ptr<platform::navigator::Navigator> nav;
  QWidget* root = nullptr;
  std::unique_ptr<QCoro::Task<QVariant>> rootTask;
  std::vector<platform::pages::Action> actions;
  QStringList webCalls;
  int captures = 0;
};

const QStringList kUbgFixed{"utilsBarEmoticon:表情", "utilsBarCapture:截图",
                            "utilsBarCaptureMenu:",  "utilsBarFile:发送文件或图片",
                            "utilsBarCode:发送代码", "utilsBarHistory:历史消息"};

TEST_F(UtilsBarTest, PluginsSplitBetweenTheBarsByKind) {
  struct Case {
    const char* name;
    const char* id;
    int chatType;
    UbgJ reply;  // null: the peer's own answer is not used, nothing is asked
    QStringList bar;
    QStringList titleBar;
  };
  const Case cases[] = {
      {"single chat: the six fixed buttons, nothing asked", "bob@test.zorvi", 0, nullptr, {}, {}},
      {"group: kind 0 or none here, kind 1 on the title bar, others nowhere",
       "team@conference.test.zorvi",
       1,
       {{"ret", true},
        {"data", UbgJ::array({ubgPlugin("vote", 0), ubgPlugin("wiki", 1), ubgPlugin("odd", 2),
                              ubgPlugin("plain", std::nullopt)})}},
       {"vote", "plain"},
       {"wiki"}},
      {"group with an empty list",
       "empty@conference.test.zorvi",
       1,
       {{"ret", true}, {"data", UbgJ::array()}},
       {},
       {}},
      {"failed request: both bars empty",
       "fail@conference.test.zorvi",
       1,
       {{"ret", false}, {"errmsg", "no"}},
       {},
       {}},
      {"reply of the wrong shape: both bars empty",
       "bad@conference.test.zorvi",
       1,
       {{"ret", true}, {"data", UbgJ::array({{{"plugin_data", "x"}}})}},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer_->clearRoutes();
    if (!c.reply.is_null())
      peer_->route(kUbgPluginPath, {{"json", c.reply}});
    const size_t asked = sent(kUbgPluginPath).size();
    switchTo(ubgConversation(c.id, c.chatType));
    EXPECT_EQ(sent(kUbgPluginPath).size(), asked + (c.chatType == 1 ? 1 : 0));
    EXPECT_EQ(ubgTips(bar().extraButtons), c.bar);
    EXPECT_EQ(ubgTips(lastTitleBarList()), c.titleBar);
    QStringList expected = kUbgFixed;
    for (int i = 0; i < c.bar.size(); ++i)
      expected << QStringLiteral("utilsBarPlugin%1:%2").arg(i).arg(c.bar[i]);
    EXPECT_EQ(buttons(), expected);
  }
}

// A plug-in's address is the server's: it opens as an outside link, so a mail link loses its
// attachments and a local file is refused.
TEST_F(UtilsBarTest, APluginsAddressOpensAsAnOutsideLink) {
  QStringList opened;
  UrlUtils::setOpenerForTest([&](const QUrl& u) {
    opened << u.toString(QUrl::FullyEncoded);
    return true;
  });
  UbgJ mail = ubgPlugin("mail", 0);
  mail["plugin_data"]["eventurl"] = "mailto:a@example.com?subject=x;attach=/etc/passwd";
  UbgJ file = ubgPlugin("file", 0);
  file["plugin_data"]["eventurl"] = "file:///etc/passwd";
  peer_->clearRoutes();
  peer_->route(kUbgPluginPath, {{"json", {{"ret", true}, {"data", UbgJ::array({mail, file})}}}});
  switchTo(ubgConversation("links@conference.test.zorvi", 1));
  press(QStringLiteral("utilsBarPlugin0"));
  press(QStringLiteral("utilsBarPlugin1"));
  ASSERT_TRUE(testing_support::pumpUntil([&] { return !opened.isEmpty(); }));
  pump();
  UrlUtils::setOpenerForTest(nullptr);
  EXPECT_EQ(opened, QStringList{"mailto:a@example.com?subject=x"});
}

TEST_F(UtilsBarTest, AGroupsNonEmptyListIsAskedForOnceAnEmptyOneEveryTime) {
  peer_->route(kUbgPluginPath,
               {{"json", {{"ret", true}, {"data", UbgJ::array({ubgPlugin("vote", 0)})}}}});
  const size_t before = sent(kUbgPluginPath).size();
  const auto team = ubgConversation("team@conference.test.zorvi", 1);
  const auto bob = ubgConversation("bob@test.zorvi", 0);
  switchTo(team);
  switchTo(bob);
  EXPECT_TRUE(bar().extraButtons.empty());
  switchTo(team);
  EXPECT_EQ(ubgTips(bar().extraButtons), QStringList{"vote"});
  EXPECT_EQ(sent(kUbgPluginPath).size(), before + 1);
  const UbgJ asked = body(lastTo(kUbgPluginPath));
  EXPECT_EQ(asked.value("muc_name", ""), "team");

  peer_->route(kUbgPluginPath, {{"json", {{"ret", true}, {"data", UbgJ::array()}}}});
  const auto quiet = ubgConversation("quiet@conference.test.zorvi", 1);
  switchTo(quiet);
  switchTo(bob);
  switchTo(quiet);
  EXPECT_EQ(sent(kUbgPluginPath).size(), before + 3);
}

TEST_F(UtilsBarTest, APressStartsItsAction) {
  setEditorText(QString());
  struct Case {
    const char* button;
    int captures;  // captures started
    size_t historyClosed;
    size_t historyToggled;
    size_t panelsHidden;  // plug-in panels hidden (web views and the title bar's choice)
  };
  const Case cases[] = {
      {"utilsBarEmoticon", 0, 1, 0, 0}, {"utilsBarCapture", 1, 1, 0, 0},
      {"utilsBarFile", 0, 1, 0, 0},     {"utilsBarCode", 0, 1, 0, 1},
      {"utilsBarHistory", 0, 0, 1, 1},
  };
  UtilsBarComponent::setFilePicker([] { return std::nullopt; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    actions.clear();
    webCalls.clear();
    captures = 0;
    press(QString::fromLatin1(c.button));
    ASSERT_TRUE(testing_support::pumpUntil(
        [&] { return count(TopTitleBarComponentAction::setCurrentMucPlugin) >= c.panelsHidden; }));
    pump();
    size_t closed = 0, toggled = 0;
    for (const auto& a : actions) {
      if (a.type != HomePagePcAction::changeRecordSearchShow)
        continue;
      const auto show = a.as<std::optional<bool>>();
      (show ? closed : toggled) += 1;
      if (show) {
        EXPECT_FALSE(*show);
      }
    }
    EXPECT_EQ(closed, c.historyClosed);
    EXPECT_EQ(toggled, c.historyToggled);
    EXPECT_EQ(count(TopTitleBarComponentAction::setCurrentMucPlugin), c.panelsHidden);
    EXPECT_EQ(size_t(webCalls.count(QStringLiteral("hideAllWebView"))), c.panelsHidden);
    EXPECT_EQ(captures, c.captures);
    if (c.captures) {
      EXPECT_FALSE(PCScreenCaptureManager::instance().hideFlagOfLastCapture());
    }
    // The code panel is closed before the next press.
    if (codeField()) {
      PopViewTool::dismissMenu(root);
      ASSERT_TRUE(testing_support::pumpUntil([&] { return !codeField(); }));
    }
  }
}

TEST_F(UtilsBarTest, OnlyAPrimaryMousePressActs) {
  static QPointingDevice* touch = QTest::createTouchDevice();
  UtilsBarComponent::setFilePicker([] {
    ADD_FAILURE() << "the picker opened";
    return std::nullopt;
  });
  for (const QString& entry : kUbgFixed) {
    const QString name = entry.section(':', 0, 0);
    SCOPED_TRACE(name.toStdString());
    QWidget* w = button(name);
    ASSERT_TRUE(w);
    for (Qt::MouseButton b : {Qt::RightButton, Qt::MiddleButton}) {
      QTest::mousePress(w, b, {}, w->rect().center());
      QTest::mouseRelease(w, b, {}, w->rect().center());
    }
    const QPoint at = w->mapTo(w->window(), w->rect().center());
    QTest::touchEvent(w->window(), touch).press(0, at);
    QTest::touchEvent(w->window(), touch).release(0, at);
    pump();
    EXPECT_TRUE(actions.empty());
    EXPECT_TRUE(webCalls.isEmpty());
    EXPECT_EQ(captures, 0);
    EXPECT_FALSE(hideMenuText());
    EXPECT_FALSE(codeField());
  }
}

TEST_F(UtilsBarTest, TheArrowsMenuCapturesWithTheWindowHidden) {
  struct Case {
    const char* name;
    bool choose;
    int captures;
  };
  const Case cases[] = {{"chosen", true, 1}, {"dismissed", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    captures = 0;
    press(QStringLiteral("utilsBarCaptureMenu"));
    QLabel* text = nullptr;
    ASSERT_TRUE(testing_support::pumpUntil([&] { return (text = hideMenuText()) != nullptr; }));
    PopupCustomMenuItem* item = nullptr;
    for (QWidget* w = text->parentWidget(); w && !item; w = w->parentWidget())
      item = dynamic_cast<PopupCustomMenuItem*>(w);
    ASSERT_TRUE(item);
    EXPECT_EQ(text->text(), QStringLiteral("隐藏Zorvi截图"));
    EXPECT_EQ(item->value.toInt(), 0);
    if (c.choose)
      item->handleTap();
    else
      PopViewTool::dismissMenu(root);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !hideMenuText(); }));
    pump();
    EXPECT_EQ(captures, c.captures);
    if (c.captures) {
      EXPECT_TRUE(PCScreenCaptureManager::instance().hideFlagOfLastCapture());
    }
  }
}

TEST_F(UtilsBarTest, TheCodePanelOpensWithTheEditorsText) {
  for (const QString& text : {QStringLiteral("int main() {\n  return 0;\n}"), QString()}) {
    SCOPED_TRACE(text.toStdString());
    setEditorText(text);
    press(QStringLiteral("utilsBarCode"));
    QPlainTextEdit* field = nullptr;
    ASSERT_TRUE(testing_support::pumpUntil([&] { return (field = codeField()) != nullptr; }));
    EXPECT_EQ(field->toPlainText(), text);
    PopViewTool::dismissMenu(root);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !codeField(); }));
  }
}

TEST_F(UtilsBarTest, ThePackagePickedInTheEmoticonPageIsKept) {
  EXPECT_FALSE(bar().currentEmotionMap);
  for (const char* id : {"pkg-1", "pkg-2"}) {
    EmotionMap m;
    m.pkgId = QString::fromLatin1(id);
    view()->dispatch(platform::pages::makeAction(EmotionManagerAction::setCurrentEmotionMap,
                                                 std::optional<EmotionMap>(m)));
    pump();
    ASSERT_TRUE(bar().currentEmotionMap);
    EXPECT_EQ(bar().currentEmotionMap->pkgId, QString::fromLatin1(id));
  }
}

TEST_F(UtilsBarTest, AChosenReadableFileIsSent) {
  const QString path = QString::fromStdString(dir_.file("notes.txt"));
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(2048, 'x'));
  }
  struct Case {
    const char* name;
    std::optional<ZVFile> chosen;
    bool sent;
  };
  const Case cases[] = {
      {"readable file", ZVFile{"notes.txt", path, 2048, "abc123"}, true},
      {"cancelled", std::nullopt, false},
      {"gone before it was read", ZVFile{"gone.txt", path + ".gone", 0, "def"}, false},
      {"a folder", ZVFile{"data", QString::fromStdString(dir_.file("")), 0, ""}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    actions.clear();
    UtilsBarComponent::setFilePicker([&c] { return c.chosen; });
    press(QStringLiteral("utilsBarFile"));
    ASSERT_EQ(count(PcBottomEditorComponentAction::sendFile), c.sent ? 1u : 0u);
    if (!c.sent)
      continue;
    QVariantMap file;
    for (const auto& a : actions)
      if (a.type == PcBottomEditorComponentAction::sendFile)
        file = a.as<QVariantMap>();
    EXPECT_EQ(file.value("filePath").toString(), path);
    EXPECT_EQ(file.value("fileName").toString(), QStringLiteral("notes.txt"));
    EXPECT_EQ(file.value("fileMd5").toString(), QStringLiteral("abc123"));
    EXPECT_EQ(file.value("fileSize").toString(), FileUtil::getFormatFileSize(2048));
  }
}

// Last here: the emoticon page stays attached to its route from now on.
TEST_F(UtilsBarTest, TheEmoticonButtonOpensThePanelOnThePackageShownLast) {
  registerEmotionPage();
  EmotionUtil::resetForTest();
  const auto pack = [](const QString& id, int n) {
    auto p = std::make_shared<EmotionMap>();
    p->pkgId = id;
    for (int i = 0; i < n; ++i) {
      auto e = std::make_shared<EmotionEntity>();
      e->shortcut = QStringLiteral("[%1-%2]").arg(id).arg(i);
      p->putEntity(e->shortcut, e);
    }
    return p;
  };
  EmotionUtil::favorEmotion = pack("favorite", 1);
  EmotionUtil::defaultNewIPEmotion = pack("NewBelmoIP", 4);
  EmotionUtil::defaultEmotion = pack("zx", 8);
  const auto cats = pack("cats", 3);
  EmotionUtil::extEmotions = {{"cats", cats}};
  const auto shown = [this] {
    pump();
    QStringList out;
    auto* panel = nav->findChild<QWidget*>(QStringLiteral("emotionPage"));
    if (!panel || !panel->isVisible())
      return out;
    auto* grids = panel->findChild<QStackedWidget*>(QStringLiteral("emotionGrids"));
    if (grids && grids->currentWidget())
      for (QWidget* w :
           grids->currentWidget()->findChildren<QWidget*>(QStringLiteral("emotionItem")))
        out << w->property("shortcut").toString();
    return out;
  };
  struct Case {
    std::shared_ptr<EmotionMap> kept;  // what the bar remembers
    QStringList first;                 // the grid page the panel opens on
  };
  const Case cases[] = {
      {nullptr, {"[NewBelmoIP-0]", "[NewBelmoIP-1]", "[NewBelmoIP-2]", "[NewBelmoIP-3]"}},
      {cats, {"[cats-0]", "[cats-1]", "[cats-2]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kept ? c.kept->pkgId.toStdString() : "none");
    if (c.kept)
      view()->dispatch(platform::pages::makeAction(EmotionManagerAction::setCurrentEmotionMap,
                                                   std::optional<EmotionMap>(*c.kept)));
    press(QStringLiteral("utilsBarEmoticon"));
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !shown().isEmpty(); }));
    EXPECT_EQ(shown(), c.first);
    EXPECT_EQ(nav->findChild<QWidget*>(QStringLiteral("emotionPage"))->size(), QSize(500, 300));
    EXPECT_EQ(nav->currentName(), QStringLiteral("popView"));
    // A press inside the panel is the panel's: the pop-up stays (only the
    // composer it reports to closes it, and none is here).
    auto* grids = nav->findChild<QWidget*>(QStringLiteral("emotionPage"))
                      ->findChild<QStackedWidget*>(QStringLiteral("emotionGrids"));
    QTest::mouseClick(grids->currentWidget()->findChild<QWidget*>(QStringLiteral("emotionItem")),
                      Qt::LeftButton);
    QTest::mouseClick(nav->findChild<QWidget*>(QStringLiteral("emotionTabBar")), Qt::LeftButton);
    pump();
    EXPECT_EQ(nav->currentName(), QStringLiteral("popView"));
    EXPECT_EQ(shown(), c.first);
    PopViewTool::dismissMenu(root);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return shown().isEmpty(); }));
  }
  EmotionUtil::resetForTest();
}

}  // namespace
