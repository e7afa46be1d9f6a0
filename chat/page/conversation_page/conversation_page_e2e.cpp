// The mobile conversation page built by its route in a real window on the
// test's X server, signed in as the demo user against both peers: a text typed
// with the X keyboard and sent with the send button, then a picture chosen
// through the tool panel's album, reach the IM server and show in the list.
// Screenshots go to <build>/screenshots/.
#include "page/conversation_page/conversation_page.h"

#include "models/conversation.h"
#include "page/account_common/account_pages_fixture.h"
#include "page/mobile_home_pages.h"
#include "platform/filedialogs/file_dialogs.h"

#include <QDir>
#include <QImage>
#include <QPlainTextEdit>
#include <QProcess>
#include <QWindow>

#include "suite_test_path.h"

namespace {

class ConversationPageWindowTest : public account_test::AccountPagesTest {
 public:
  static void SetUpTestSuite() {
    testing_support::widgetApp(testing_support::Display::kXServer);
    AccountPagesTest::SetUpTestSuite();
  }

 protected:
  void SetUp() override {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
    AccountPagesTest::SetUp();
    registerMobileHomePages();
    loginDemo();
  }
  QImage shot(const char* name) {
    const QString folder = QString(SUITE_BINARY_DIR) + "/screenshots";
    QDir().mkpath(folder);
    QImage image = nav->grab().toImage();
    image.save(folder + "/" + name);
    return image;
  }
  std::vector<nlohmann::json> chatsWith(const std::string& text) {
    std::vector<nlohmann::json> out;
    for (const auto& f : fresh(6))
      if (f["inner"]["body"].value("value", "").find(text) != std::string::npos)
        out.push_back(f);
    return out;
  }
};

TEST_F(ConversationPageWindowTest, ATextAndAPictureSentFromTheMobilePage) {
  const Conversation c("bob@zorvi.local", QString(), 0, QStringLiteral("Bob"), QString(),
                       QStringLiteral("bob@zorvi.local"), 0, 0);
  open(ConversationPage::kRoute, {{"conversation", QVariant::fromValue(c)}});
  ASSERT_TRUE(waitFor([&] { return nav->windowHandle() && nav->windowHandle()->isExposed(); }));
  auto* input = part<QPlainTextEdit>("bottomEditorInput");
  ASSERT_NE(input, nullptr);
  nav->activateWindow();
  input->setFocus();
  // Typed with the X keyboard into the focused window.
  const QString win = QString::number(nav->winId());
  ASSERT_EQ(QProcess::execute("xdotool", {"windowfocus", "--sync", win}), 0);
  ASSERT_EQ(QProcess::execute("xdotool", {"type", "--delay", "20", "typed on the phone"}), 0);
  ASSERT_TRUE(
      waitFor([&] { return input->toPlainText() == QStringLiteral("typed on the phone"); }));
  shot("conversation-page-typed.png");
  click(part("bottomEditorSendButton"));
  ASSERT_TRUE(waitFor([&] { return !chatsWith("typed on the phone").empty(); }));

  // The album of the tool panel: the chooser's pick goes out as a picture.
  const QString path = testing_support::q(dir.file("album.png"));
  QImage img(120, 80, QImage::Format_RGB32);
  img.fill(QColor(30, 140, 200));
  ASSERT_TRUE(img.save(path, "PNG"));
  platform::filedialogs::Chooser chooser;
  chooser.openFiles = [path](QWidget*, const QString&, const QString&, bool) {
    return QStringList{path};
  };
  platform::filedialogs::install(chooser);
  click(part("bottomEditorPlusButton"));
  drain(50);
  shot("conversation-page-tools.png");
  click(part("toolAlbum"));
  platform::filedialogs::install({});
  ASSERT_TRUE(waitFor([&] { return !chatsWith("http").empty(); }, 10000));
  ASSERT_TRUE(waitFor([&] {
    for (const auto& row : state<ConversationPageState>().messageListComponentState.messages)
      if (row->type.value_or(0) == 3 && row->content.value_or("").find("http") != std::string::npos)
        return true;
    return false;
  }));
  drain(500);  // the picture arrives from the file server before the picture is taken
  const QImage sent = shot("conversation-page-sent.png");
  EXPECT_FALSE(sent.isNull());
}

}  // namespace
