#include "page_pc/send_code_page_page/send_code_page_page.h"

#include "page_pc/home_page_pc/pc_bottom_editor_component/pc_bottom_editor_component.h"
#include "routers_config/route_config.h"
#include "utils/common_dialog.h"
#include "utils/event_bus.h"
#include "utils/toast_utils.h"

#include "platform/navigator/navigator.h"

#include "suite_test_path.h"
#include "testing/widget_app.h"

#include <gtest/gtest.h>

#include <QDir>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>

namespace {

using platform::pages::Action;

struct ScpHostState {
  PcBottomEditorComponentState editor;
};

// A window with a composer (its sending left to the host, which records what
// reaches it) under a root navigator that shows the panel.
class SendCodePanelTest : public ::testing::Test {
 protected:
  std::unique_ptr<platform::navigator::Navigator> navHolder;
  platform::navigator::Navigator& nav() const { return *navHolder; }
  std::shared_ptr<platform::pages::Page<ScpHostState>> host;
  QWidget* hostView = nullptr;
  QStringList sentCode;
  QStringList sentAsFile;
  EventBus::Handle fileHandle = 0;

  void SetUp() override {
    testing_support::widgetApp(testing_support::Display::kEnvironment);
    navHolder = std::make_unique<platform::navigator::Navigator>();
    registerSendCodePage();
    host = std::make_shared<platform::pages::Page<ScpHostState>>();
    host->addSlot<PcBottomEditorComponentState>(
        "editor", PcBottomEditorComponent::create(false),
        {[](const ScpHostState& h) { return h.editor; },
         [](ScpHostState& h, const PcBottomEditorComponentState& e) { h.editor = e; }});
    host->effects.on(PcBottomEditorComponentAction::sendSourceCode,
                     [this](const Action& a, const platform::pages::Context<ScpHostState>&) {
                       sentCode << a.as<QString>();
                     });
    host->view = [] {
      struct ScpHostView : platform::pages::View<ScpHostState> {
        void build() override { (new QVBoxLayout(this))->addWidget(slot("editor")); }
        void render(const ScpHostState&) override {}
      };
      return new ScpHostView();
    };
    nav().resize(800, 600);
    nav().setRouteFactory([this](const platform::navigator::RouteSettings& r) -> QWidget* {
      if (r.name != QLatin1String("home"))
        return new QLabel(r.name);
      hostView = host->build();
      return hostView;
    });
    platform::async::spawn(nav().replaceAll("home"));
    nav().show();
    platform::navigator::setRootNavigator(&nav());
    QApplication::setActiveWindow(&nav());
    fileHandle = EventBus::instance().addEvent(
        "send_text_with_file", [this](const QString&, const std::any& data, const std::any&) {
          sentAsFile << std::any_cast<QString>(data);
        });
    QApplication::processEvents();
  }
  void TearDown() override {
    EventBus::instance().removeEvent("send_text_with_file", fileHandle);
    platform::navigator::setRootNavigator(nullptr);
    navHolder.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  QWidget* openPanel(const QVariantMap& args) {
    QWidget* panel = RouteConfig::buildPage(SendCodePagePage::kRoute, args);
    if (!panel)
      return nullptr;
    platform::async::spawn(showAppDialog(&nav(), panel));
    QApplication::processEvents();
    return panel;
  }
  static QPlainTextEdit* field(QWidget* panel) {
    return panel->findChild<QPlainTextEdit*>("sendCodeField");
  }
  static void click(QWidget* in, const char* name) {
    auto* b = in->findChild<QPushButton*>(name);
    ASSERT_TRUE(b) << name;
    b->click();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  QStringList toasts() const {
    QStringList out;
    for (QWidget* t : ToastUtils::visibleToasts())
      out << ToastUtils::textOf(t);
    return out;
  }
  QWidget* alert() const { return nav().findChild<QWidget*>("sendCodeTooLong"); }
  bool panelShown() const { return nav().currentName() == QLatin1String("dialog"); }
};

TEST_F(SendCodePanelTest, StartsWithItsRouteArgumentCaretAtTheEndAndFocused) {
  struct Case {
    QVariantMap args;
    QString text;
  };
  const Case cases[] = {
      {{{"content", "int main() {\n  return 0;\n}"}}, "int main() {\n  return 0;\n}"},
      {{}, ""},
      {{{"content", QVariant()}}, ""},
  };
  for (const Case& c : cases) {
    QWidget* panel = openPanel(c.args);
    ASSERT_TRUE(panel);
    QPlainTextEdit* f = field(panel);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->toPlainText(), c.text);
    EXPECT_EQ(f->textCursor().position(), c.text.size());
    EXPECT_FALSE(f->textCursor().hasSelection());
    EXPECT_EQ(QApplication::focusWidget(), f);
    if (!c.text.isEmpty()) {
      const QString dir = QString(SUITE_BINARY_DIR) + "/screenshots";
      QDir().mkpath(dir);
      EXPECT_TRUE(nav().grab().save(dir + "/code-panel.png"));
    }
    click(panel, "sendCodeCancel");
    EXPECT_FALSE(panelShown());
  }
  EXPECT_TRUE(sentCode.isEmpty());
}

TEST_F(SendCodePanelTest, SendsUpToTheLimitAsCodeAndRefusesOnlyTheEmptyText) {
  struct Case {
    QString text;
    bool sentAsCode;
    bool asksFirst;
  };
  const Case cases[] = {
      {QString(15360, 'x'), true, false},
      {QString(15361, 'x'), false, true},
      {"  \n\n ", true, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    sentCode.clear();
    QWidget* panel = openPanel({{"content", c.text}});
    ASSERT_TRUE(panel);
    click(panel, "sendCodeSend");
    EXPECT_EQ(sentCode, c.sentAsCode ? QStringList{c.text} : QStringList{}) << c.text.size();
    EXPECT_EQ(alert() != nullptr, c.asksFirst) << c.text.size();
    EXPECT_EQ(panelShown(), !c.sentAsCode) << c.text.size();
    EXPECT_EQ(toasts().contains("发送内容不能为空"), c.text.isEmpty()) << c.text.size();
    while (panelShown())
      nav().pop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  EXPECT_TRUE(sentAsFile.isEmpty());
}

TEST_F(SendCodePanelTest, TheTooLongConfirmationSendsAFileOrKeepsThePanel) {
  const QString text = QString(15000, 'a') + QString(361, '\n');
  QWidget* panel = openPanel({{"content", text}});
  ASSERT_TRUE(panel);
  click(panel, "sendCodeSend");
  ASSERT_TRUE(alert());
  click(alert(), "sendCodeTooLongCancel");
  EXPECT_FALSE(alert());
  ASSERT_TRUE(panelShown());
  EXPECT_EQ(field(panel)->toPlainText(), text);
  EXPECT_TRUE(sentAsFile.isEmpty());

  click(panel, "sendCodeSend");
  ASSERT_TRUE(alert());
  click(alert(), "sendCodeTooLongOk");
  EXPECT_EQ(sentAsFile, QStringList{text});
  EXPECT_TRUE(sentCode.isEmpty());
  EXPECT_FALSE(alert());
  EXPECT_FALSE(panelShown());
}

TEST_F(SendCodePanelTest, ReachesTheMountedComposerAndNoOneOnceItIsGone) {
  QWidget* panel = openPanel({{"content", "x = 1"}});
  ASSERT_TRUE(panel);
  click(panel, "sendCodeSend");
  EXPECT_EQ(sentCode, QStringList{"x = 1"});
  // With the composer gone the snippet reaches no one (and nothing breaks).
  sentCode.clear();
  platform::async::spawn(nav().replaceAll("other"));
  QApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  panel = openPanel({{"content", "y = 2"}});
  ASSERT_TRUE(panel);
  click(panel, "sendCodeSend");
  EXPECT_TRUE(sentCode.isEmpty());
  EXPECT_FALSE(nav().findChild<QWidget*>("sendCodePanel"));
}

}  // namespace
