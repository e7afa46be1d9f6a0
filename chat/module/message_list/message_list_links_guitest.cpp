// Taps on the special texts of a text bubble: detected web links and mail
// addresses and the markup's links reach the one scheme dispatcher with their
// text; the dispatcher opens only web and mail addresses.
#include "module/message_list/message_list_view.h"

#include "models/zorvi_base_info.h"
#include "utils/log.h"
#include "utils/url_utils.h"

#include "testing/link_bubble.h"
#include "testing/widget_app.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

class MessageListLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::widgetApp();
    ZorviBaseInfo::_instance().userName = QStringLiteral("demo");
    ZorviBaseInfo::_instance().nickName = QStringLiteral("王芳");
    UrlUtils::setOpenerForTest([this](const QUrl& u) {
      opened << u.toString();
      return true;
    });
    logId_ = Log::addRecordListener([this](const LogRecord& r) {
      if (r.message.startsWith(QLatin1String("sendScheme: ")))
        dispatched << r.message.mid(12);
    });
    bubble_.emplace();
  }
  void TearDown() override {
    Log::removeRecordListener(logId_);
    UrlUtils::setOpenerForTest(nullptr);
    bubble_.reset();
    ZorviBaseInfo::_instance().reset();
  }
  void show(const QString& content, bool markup) { bubble_->show(content, markup); }
  void clickOn(const QString& text) { bubble_->clickOn(text); }
  std::string anchors() const { return bubble_->anchors(); }

  QStringList opened, dispatched;
  std::optional<testing_support::LinkBubble> bubble_;
  int logId_ = 0;
};

TEST_F(MessageListLinks, DetectedLinksAndMailAddressesReachTheDispatcher) {
  show(QStringLiteral("see https://wiki.zorvi.cn/start or write to li.na@zorvi.local now"), false);
  clickOn(QStringLiteral("wiki.zorvi"));
  EXPECT_EQ(dispatched, QStringList{"https://wiki.zorvi.cn/start"});
  EXPECT_EQ(opened, QStringList{"https://wiki.zorvi.cn/start"});
  clickOn(QStringLiteral("na@zorvi"));
  EXPECT_EQ(dispatched.value(1), "mailto:li.na@zorvi.local");
  EXPECT_EQ(opened.value(1), "mailto:li.na@zorvi.local");
  // Plain words are no link.
  clickOn(QStringLiteral("write"));
  EXPECT_EQ(dispatched.size(), 2);
}

TEST_F(MessageListLinks, MarkupLinksGoThroughTheDispatchersRules) {
  struct Case {
    const char* href;
    bool opens;
  } cases[] = {
      {"https://zorvi.local/a/b", true},
      {"file:///etc/passwd", false},
      {"zorvi-unknown://do-something", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.href);
    opened.clear();
    dispatched.clear();
    const QString href = QString::fromLatin1(c.href);
    show(QStringLiteral("a link in the markup [obj type=\"url\" value=\"%1\"] end").arg(href),
         true);
    clickOn(href.mid(4, 6));
    EXPECT_EQ(dispatched, QStringList{href});
    EXPECT_EQ(opened, c.opens ? QStringList{href} : QStringList{});
  }
}

TEST_F(MessageListLinks, MentionsOfEveryoneAndOfTheUserAreRedAndLarger) {
  show(QStringLiteral("@all 开会, @王芳 请准备, @张伟 不用"), false);
  QTextDocument* doc = bubble_->document();
  auto formatAt = [&](const QString& text) {
    QTextCursor cur(doc);
    cur.setPosition(doc->toPlainText().indexOf(text) + 1);
    return cur.charFormat();
  };
  for (const char* red : {"@all", "@王芳"}) {
    SCOPED_TRACE(red);
    EXPECT_EQ(formatAt(QString::fromUtf8(red)).foreground().color(), QColor(0xF4, 0x43, 0x36));
    EXPECT_EQ(formatAt(QString::fromUtf8(red)).font().pixelSize(), 15);
  }
  EXPECT_NE(formatAt(QStringLiteral("@张伟")).foreground().color(), QColor(0xF4, 0x43, 0x36));
}

// A received message's links are whole in its bubble and a tap offers the
// whole link, which opens as a web address: sent by this client (its links in
// the markup's elements) or as plain text by another one.
TEST_F(MessageListLinks, ReceivedLinksAreWholeAndOpenWhole) {
  for (const auto& c : testing_support::linkCases()) {
    const QStringList links = testing_support::linkCaseLinks(c);
    for (const bool markup : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (markup ? ", in elements" : ", as plain text"));
      show(markup ? testing_support::linkCaseMarkup(c) : QString::fromUtf8(c.typed), markup);
      QStringList want;
      for (const QString& l : links)
        want << l + QStringLiteral(" -> ") + l;
      EXPECT_EQ(anchors(), testing_support::linkList(want));
      if (links.isEmpty())
        continue;
      dispatched.clear();
      opened.clear();
      clickOn(links.back().right(3));
      EXPECT_EQ(testing_support::linkList(dispatched), links.back().toStdString());
      const QString opens = testing_support::linkOpensAs(links.back());
      EXPECT_EQ(opened, opens.isEmpty() ? QStringList() : QStringList{opens});
    }
  }
}

// A message that a client sent with a cut link element shows as it always did:
// the element's link, the gap after a link, and the rest of the address as text.
TEST_F(MessageListLinks, AnOldCutLinkElementShowsAsItWasSent) {
  show(QStringLiteral(
           "看这个 [obj type=\"url\" value=\"https://wiki.zorvi.loca\"]l/guide?id=7 链接"),
       true);
  EXPECT_EQ(anchors(), "https://wiki.zorvi.loca -> https://wiki.zorvi.loca");
  EXPECT_EQ(bubble_->document()->toPlainText().toStdString(),
            "看这个 https://wiki.zorvi.loca l/guide?id=7 链接");
  clickOn(QStringLiteral("zorvi.loca"));
  EXPECT_EQ(testing_support::linkList(dispatched), "https://wiki.zorvi.loca");
  clickOn(QStringLiteral("guide"));
  EXPECT_EQ(dispatched.size(), 1);
}

}  // namespace
