// The links of received text bubbles, clicked in a real window under the
// test's X server, reach the desktop's own opener (the one that the system's
// URL handling starts, here a recording stand-in first on the PATH) as valid
// web addresses: every link of the link table, sent as link elements or as
// plain text, a "www." link among them. A screenshot of the "www." bubble goes
// to <build>/screenshots/.
#include "models/zorvi_base_info.h"
#include "utils/log.h"

#include "testing/link_bubble.h"
#include "testing/recording_opener.h"
#include "testing/widget_app.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>

#include "suite_test_path.h"

namespace {

TEST(MessageListLinksE2E, EveryLinkOfTheTableOpensAsAValidWebAddress) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString record = dir.filePath("opened.txt");
  ASSERT_TRUE(testing_support::recordingOpenerHere(dir.path(), record));
  testing_support::widgetApp(testing_support::Display::kXServer);
  ZorviBaseInfo::_instance().userName = QStringLiteral("demo");
  ZorviBaseInfo::_instance().nickName = QStringLiteral("王芳");
  QStringList refused;
  const int logId = Log::addRecordListener([&](const LogRecord& r) {
    if (r.message.startsWith(QLatin1String("launchUri")))
      refused << r.message;
  });
  testing_support::LinkBubble bubble;

  QStringList want;  // every address the opener is to be handed, in click order
  for (const auto& c : testing_support::linkCases()) {
    for (const bool markup : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (markup ? ", in elements" : ", as plain text"));
      bubble.show(markup ? testing_support::linkCaseMarkup(c) : QString::fromUtf8(c.typed), markup);
      if (!markup && std::string(c.typed) == "www.zorvi.online/a") {
        testing_support::settle(300);
        const QString shots = QString(SUITE_BINARY_DIR) + "/screenshots";
        QDir().mkpath(shots);
        EXPECT_TRUE(bubble.window()->grab().save(shots + "/message-links-www.png"));
      }
      for (const QString& link : testing_support::linkCaseLinks(c)) {
        bubble.clickOn(link);
        if (const QString opens = testing_support::linkOpensAs(link); !opens.isEmpty())
          want << opens;
      }
    }
  }
  // The opener runs apart from the client: its lines may come in any order.
  QElapsedTimer clock;
  clock.start();
  while (testing_support::recordedLines(record).size() < want.size() && clock.elapsed() < 20000)
    testing_support::settle(50);
  testing_support::settle(300);  // nothing more comes
  QStringList got = testing_support::recordedLines(record);
  for (const QString& line : got) {
    SCOPED_TRACE(line.toStdString());
    const QUrl url(line, QUrl::StrictMode);
    EXPECT_TRUE(url.isValid()) << url.errorString().toStdString();
    EXPECT_TRUE(url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
    EXPECT_FALSE(url.host().isEmpty());
  }
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got.join('\n').toStdString(), want.join('\n').toStdString());
  EXPECT_TRUE(want.contains(QStringLiteral("http://www.zorvi.online/a")));
  // Only the ftp link is refused (by the rule of web and mail addresses only).
  EXPECT_EQ(refused.size(), 2) << refused.join('\n').toStdString();
  for (const QString& r : refused)
    EXPECT_TRUE(r.contains(QLatin1String("scheme ftp"))) << r.toStdString();
  Log::removeRecordListener(logId);
  ZorviBaseInfo::_instance().reset();
}

}  // namespace
