// The media viewers' routes as the program attaches them: each route pushed by
// name on the root navigator builds its page with the arguments it was given.
#include "page/media_viewer_pages.h"

#include "routers_config/route_config.h"
#include "testing/qt_test_support.h"
#include "testing/store_fixture.h"
#include "testing/widget_app.h"

#include "peers/harness/temp_dir.h"
#include "platform/async/spawn.h"
#include "platform/navigator/navigator.h"

#include <QImage>
#include <QPlainTextEdit>

namespace {

class MediaViewerRoutesTest : public store_test::StoreTest {
 public:
  static void SetUpTestSuite() { testing_support::widgetApp(); }
};

TEST_F(MediaViewerRoutesTest, TheEditorsAndTheCodeViewOpenFromTheirRoutes) {
  registerMediaViewerPages();
  peers::TempDir dir("media-routes");
  const QString picture = QString::fromStdString(dir.file("photo.png"));
  QImage image(320, 200, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  ASSERT_TRUE(image.save(picture, "PNG"));

  platform::navigator::Navigator nav;
  nav.resize(480, 800);
  platform::navigator::setRootNavigator(&nav);
  nav.setRouteFactory([](const platform::navigator::RouteSettings& r) -> QWidget* {
    return RouteConfig::buildPage(r.name, r.arguments);
  });
  nav.show();
  platform::async::spawn(nav.push(new QWidget()));
  testing_support::settle(10);

  const struct {
    const char* route;
    QVariantMap args;
    const char* page;
  } cases[] = {
      {"page/codeParserPage",
       {{"msgId", "no-such-message"}, {"code", "int main() { return 0; }"}},
       "codeParserPage"},
      {"page/imageEditorPage",
       {{"imageFile", picture}, {"recoderImage", false}},
       "imageEditorPage"},
      {"page/photoCropEditorPage", {{"clickImgPath", picture}}, "photoCropEditorPage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    const int depth = nav.depth();
    platform::async::spawn(nav.pushNamed(QString::fromLatin1(c.route), c.args));
    ASSERT_TRUE(testing_support::pumpUntil(
        [&] {
          QWidget* shown = nav.findChild<QWidget*>(QString::fromLatin1(c.page));
          return nav.depth() == depth + 1 && shown && shown->isVisible();
        },
        5000));
    // The code view shows the code it was given for a message it does not know.
    if (c.args.contains("code")) {
      auto* text =
          nav.currentWidget()->findChild<QPlainTextEdit*>(QStringLiteral("codeParserText"));
      ASSERT_NE(text, nullptr);
      EXPECT_TRUE(testing_support::pumpUntil(
          [&] { return text->toPlainText() == c.args.value("code").toString(); }, 5000))
          << text->toPlainText().toStdString();
    }
    nav.pop();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return nav.depth() == depth; }, 5000));
  }
  platform::navigator::setRootNavigator(nullptr);
  RouteConfig::detachAllForTest();
}

}  // namespace
