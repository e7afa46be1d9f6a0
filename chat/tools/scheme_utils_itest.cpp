// The one dispatcher: which texts reach the system's handler, which are
// refused, and what the group scheme does.
#include "tools/scheme_utils.h"

#include "models/conversation.h"
#include "testing/qt_test_support.h"
#include "testing/recording_services.h"
#include "testing/temp_preferences.h"
#include "utils/event_bus.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <algorithm>

namespace {

class Schemes : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::app();
    SessionServices::install(&services);
    UrlUtils::setOpenerForTest([this](const QUrl& url) {
      opened << url.toString();
      return true;
    });
    downloads = prefs.folder("downloads");
    QDir().mkpath(downloads);
    StorageUtil::_ins().putString("file_dir", downloads);
    touch(downloads + "/report.pdf");
    touch(prefs.folder("secret.txt"));
    QFile::link(prefs.folder("secret.txt"), downloads + "/link.txt");
  }
  void TearDown() override {
    UrlUtils::setOpenerForTest(nullptr);
    GroupSchemeHandle::setMembershipCheck(nullptr);
    SessionServices::install(nullptr);
  }
  static void touch(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
  }
  void send(const QString& text, SchemeOrigin origin = SchemeOrigin::userAction) {
    testing_support::wait(SchemeUtils::sendSchemeAsync(text, false, false, origin));
    testing_support::settle(5);
  }
  testing_support::TempPreferences prefs;
  testing_support::RecordingServices services;
  QStringList opened;
  QString downloads;
};

TEST_F(Schemes, OnlyWebMailAndDownloadFolderFilesReachTheSystem) {
  const QString inside = QUrl::fromLocalFile(downloads + "/report.pdf").toString();
  const QString outside = QUrl::fromLocalFile(prefs.folder("secret.txt")).toString();
  const QString dotdot = "file://" + downloads + "/../secret.txt";
  const QString viaLink = QUrl::fromLocalFile(downloads + "/link.txt").toString();
  struct Case {
    QString text;
    SchemeOrigin origin;
    bool opens;
  } cases[] = {
      {"https://example.com/a?b=1", SchemeOrigin::userAction, true},
      {"http://example.com", SchemeOrigin::userAction, true},
      {"HTTPS://example.com/x", SchemeOrigin::userAction, true},
      {"mailto:someone@example.com", SchemeOrigin::userAction, true},
      {inside, SchemeOrigin::userAction, true},
      {inside, SchemeOrigin::remote, false},  // not the user's own action
      {outside, SchemeOrigin::userAction, false},
      {dotdot, SchemeOrigin::userAction, false},
      {viaLink, SchemeOrigin::userAction, false},  // a link out of the folder
      {QUrl::fromLocalFile(downloads + "/missing.pdf").toString(), SchemeOrigin::userAction, false},
      {"file:///etc/passwd", SchemeOrigin::userAction, false},
      {"zorvi://user?id=bob@corp", SchemeOrigin::userAction, false},
      {"javascript:alert(1)", SchemeOrigin::userAction, false},
      {"ftp://example.com/f", SchemeOrigin::userAction, false},
      {"smb://host/share", SchemeOrigin::userAction, false},
      {"https://", SchemeOrigin::userAction, false},
      {"", SchemeOrigin::userAction, false},
      {"not a uri at all", SchemeOrigin::userAction, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    opened.clear();
    send(c.text, c.origin);
    EXPECT_EQ(opened.size(), c.opens ? 1 : 0);
    EXPECT_EQ(UrlUtils::launchUri(c.text, c.origin), c.opens);
  }
}

// A web link that a bubble finds without its scheme ("www.") opens as an http
// address with the link's own text; a text that is no whole link stays refused.
TEST_F(Schemes, AWebLinkWithoutItsSchemeOpensAsHttp) {
  const struct {
    const char* text;
    QStringList opens;
  } cases[] = {
      {"www.zorvi.online/a", {"http://www.zorvi.online/a"}},
      // The host in small letters, as every address is handed on.
      {"WWW.Zorvi.Online/B?c=1&d=2", {"http://www.zorvi.online/B?c=1&d=2"}},
      {"www.zorvi.online:8080/x", {"http://www.zorvi.online:8080/x"}},
      {"www.corp", {}},              // a host of one label is no link
      {"www.zorvi.online/a b", {}},  // more than a link
      {"zorvi.online/a", {}},        // no "www.": no link either
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    opened.clear();
    send(QString::fromUtf8(c.text));
    EXPECT_EQ(opened, c.opens);
  }
}

// Every mail link handed on loses the parameters that would make a mail client
// attach local files, whatever its origin (a click on a received link is the
// sender's text); the rest of it stays.
TEST_F(Schemes, MailLinksLoseTheirAttachmentsWhateverTheirOrigin) {
  struct Case {
    const char* text;
    SchemeOrigin origin;
    const char* opened;
  } cases[] = {
      {"mailto:a@example.com?subject=hi&attach=/etc/passwd", SchemeOrigin::remote,
       "mailto:a@example.com?subject=hi"},
      {"mailto:a@example.com?ATTACHMENT=~/.ssh/id_rsa&body=x", SchemeOrigin::remote,
       "mailto:a@example.com?body=x"},
      {"mailto:a@example.com?%61ttach=%2Fetc%2Fshadow", SchemeOrigin::remote,
       "mailto:a@example.com"},
      {"mailto:a@example.com?attach=a&attachment=b&cc=c@example.com", SchemeOrigin::remote,
       "mailto:a@example.com?cc=c@example.com"},
      {"mailto:a@example.com?subject=attach%3Dx", SchemeOrigin::remote,
       "mailto:a@example.com?subject=attach%3Dx"},
      {"mailto:a@example.com?subject=hi;attach=/etc/passwd", SchemeOrigin::remote,
       "mailto:a@example.com?subject=hi"},
      {"mailto:a@example.com?Attachments=/etc/passwd;cc=c@example.com", SchemeOrigin::remote,
       "mailto:a@example.com?cc=c@example.com"},
      {"mailto:a@example.com?attach=/tmp/f", SchemeOrigin::userAction, "mailto:a@example.com"},
      {"mailto:a@example.com?subject=hi&attachment=~/.ssh/id_rsa", SchemeOrigin::userAction,
       "mailto:a@example.com?subject=hi"},
      {"https://example.com/?attach=1", SchemeOrigin::remote, "https://example.com/?attach=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    opened.clear();
    send(QString::fromUtf8(c.text), c.origin);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.front(), QString::fromUtf8(c.opened));
  }
}

TEST_F(Schemes, TheGroupSchemeActsInsideTheApp) {
  send("zorvi://group?id=");
  EXPECT_EQ(services.toasts, QStringList{"群二维码解析异常"});
  EXPECT_TRUE(opened.isEmpty());

  QStringList lines;
  const int id = Log::addRecordListener([&](const LogRecord& r) { lines << r.message; });
  auto has = [&](const QString& needle) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const QString& l) { return l.contains(needle); });
  };
  // Without the membership store the action ends quietly.
  send("zorvi://group?id=g1");
  EXPECT_TRUE(has("检查是否在群失败"));

  QStringList asked;
  GroupSchemeHandle::setMembershipCheck([&](QString group, QString) -> QCoro::Task<bool> {
    asked << group;
    co_return group == "g1";
  });
  lines.clear();
  std::vector<Conversation> committed;
  auto h = EventBus::instance().addEvent("create_temp_and_scrollto_session",
                                         [&](const QString&, const std::any& p, const std::any&) {
                                           committed.push_back(std::any_cast<Conversation>(p));
                                         });
  send("zorvi://group?id=g1");
  EXPECT_TRUE(has("检查是否在群isInGroup:true"));
  ASSERT_EQ(committed.size(), 1u);
  EXPECT_EQ(committed[0].id, "g1");
  EXPECT_EQ(committed[0].realJid, "g1");
  EXPECT_EQ(committed[0].chatType, 1);
  lines.clear();
  send("zorvi://group?id=g2");  // not a member: the join dialog (its page is not built here)
  EXPECT_TRUE(has("检查是否在群isInGroup:false"));
  EXPECT_TRUE(has("route page/groupJoinInfoPage (GroupJoinInfoPage"));
  EXPECT_EQ(committed.size(), 1u);
  EventBus::instance().removeEvent("create_temp_and_scrollto_session", h);
  EXPECT_EQ(asked, (QStringList{"g1", "g2"}));
  Log::removeRecordListener(id);
  EXPECT_TRUE(opened.isEmpty());
}

}  // namespace
