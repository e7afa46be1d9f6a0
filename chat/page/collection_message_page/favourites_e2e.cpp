// Favourites in the real client under the test's X server, signed in against
// both peers with the demo data: the rail's favourites tab lists the demo's
// favourites of every kind, the first a gap below the header; a text favourite opens its detail
// window (700 x 600, centred, its own process), which a drag on its header moves; the avatar there
// shows the large avatar in the main window and closes the detail; the record favourite opens the
// detail with the record's messages, and the record among them opens a further detail through the
// main window in place of the first; the video favourite's button fetches the demo's clip.
// Screenshots go to <build>/screenshots/favourites-*.png.
#include "peers/chat_im/im_peer.h"
#include "peers/chat_rest/rest_peer.h"
#include "testing/client_process.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QThread>

#include "suite_test_path.h"

using testing_support::clickAt;
using testing_support::ClientProcess;
using testing_support::DemoPeers;
using testing_support::pollUntil;
using testing_support::runTool;
using testing_support::screenshot;
using testing_support::windowGeometry;
using testing_support::windowsWithRole;

namespace {

constexpr const char* kFavDetail = "CollectionMessageDetailWindow";
constexpr const char* kFavList = "/package/newapi/favourite/get.belmo";
// Places in the main window moved to (150, 20) at 1300 x 940: the rail's
// favourites entry, the first favourite's card, the record favourite's card
// once the list is scrolled to its end.
constexpr int kFavTabX = 32, kFavTabY = 207;
constexpr int kFavFirstX = 640, kFavFirstY = 95;
constexpr int kFavRecordX = 640, kFavRecordY = 660;
constexpr int kFavOutsideX = 1200, kFavOutsideY = 850;
constexpr int kFavVideoX = 321, kFavVideoY = 826;
// Places in the detail window: its header, the avatar, the record's fourth
// message (a further record).
constexpr int kDetHeaderX = 350, kDetHeaderY = 14;
constexpr int kDetAvatarX = 46, kDetAvatarY = 72;
constexpr int kDetNestedX = 120, kDetNestedY = 375;

// How many pixels of `image` inside `box` are not near white.
int favInk(const QImage& image, const QRect& box) {
  int n = 0;
  for (int y = box.top(); y <= box.bottom(); ++y)
    for (int x = box.left(); x <= box.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      n += c.red() < 200 || c.green() < 200 || c.blue() < 200;
    }
  return n;
}

// The process of the window `win` (each detail window is a process of its own;
// a new one may be given the X id of one that closed).
QString favPid(const QString& win) {
  QString out;
  runTool("xdotool", {"getwindowpid", win}, &out);
  return out;
}

// The one detail window shown, when there is exactly one and its process is
// not `notOf`.
QString favOnlyDetail(const QString& notOf = QString()) {
  const QStringList shown = windowsWithRole(kFavDetail);
  if (shown.size() != 1)
    return QString();
  const QString pid = favPid(shown.front());
  return !pid.isEmpty() && pid != notOf ? shown.front() : QString();
}

TEST(FavouritesSignedIn, TheTabListsTheDemoFavouritesAndTheirDetailWindowsOpen) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  int argc = 1;
  char arg0[] = "favourites-e2e";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  DemoPeers demo("favourites-e2e");
  // The download folder (the home's Downloads) in the test's folder.
  demo.env.insert("HOME", demo.folder + "/home");
  testing_support::SignedInClient signedIn = testing_support::startSignedIn(demo);
  ASSERT_FALSE(signedIn.window.isEmpty());
  ClientProcess& client = *signedIn.client;
  const QString win = signedIn.window;
  QThread::msleep(800);

  // Tab 3: the first page, then the favourites drawn.
  const std::size_t asked = demo.rest.requestsTo(kFavList).size();
  clickAt(win, kFavTabX, kFavTabY);
  ASSERT_TRUE(pollUntil([&] { return demo.rest.requestsTo(kFavList).size() > asked; }, 15000))
      << client.output().right(3000).toStdString();
  QThread::msleep(1500);  // the avatars and the picture come in
  const QImage list = screenshot("favourites-1-list.png");
  ASSERT_FALSE(list.isNull());
  // The first card lies wholly below the header: down the card's middle, the header's line,
  // then the list's 10 points between cards before the card's white begins.
  {
    const QPoint origin = windowGeometry(win).topLeft();
    const int x = origin.x() + kFavFirstX;
    int line = -1, card = -1;
    for (int y = origin.y(); y < origin.y() + 300 && card < 0; ++y) {
      const QColor c = list.pixelColor(x, y);
      if (line < 0 && c == QColor(0xE5, 0xE5, 0xE5))
        line = y;
      else if (line >= 0 && c == QColor(Qt::white))
        card = y;
    }
    ASSERT_GE(line, 0) << "no header line";
    ASSERT_GE(card, 0) << "no card below the header";
    EXPECT_EQ(card - line - 1, 10) << "between the header and the first card";
  }
  // The first favourite's words in its card.
  EXPECT_GT(favInk(list, QRect(380, 105, 240, 22)), 20);

  // A text favourite: its detail window, 700 x 600 in the middle of the screen.
  clickAt(win, kFavFirstX, kFavFirstY);
  QString detail;
  ASSERT_TRUE(pollUntil([&] { return !(detail = favOnlyDetail()).isEmpty(); }, 20000))
      << client.output().right(3000).toStdString();
  // Its frame once the window is mapped.
  QRect frame;
  ASSERT_TRUE(
      pollUntil([&] { return (frame = windowGeometry(detail)).size() == QSize(700, 600); }, 10000))
      << frame.width() << " x " << frame.height();
  const QSize screen = list.size();
  EXPECT_NEAR(frame.center().x(), screen.width() / 2, 2) << frame.x();
  EXPECT_NEAR(frame.center().y(), screen.height() / 2, 2) << frame.y();
  QThread::msleep(1500);
  const QImage shown = screenshot("favourites-2-detail.png");
  // The favourite's text below the header.
  EXPECT_GT(favInk(shown, QRect(frame.x() + 10, frame.y() + 120, 400, 40)), 20);

  // A drag on the header moves the window by as much.
  runTool("xdotool", {"mousemove", "--window", detail, QString::number(kDetHeaderX),
                      QString::number(kDetHeaderY), "mousedown", "1"});
  for (int step = 1; step <= 6; ++step)
    runTool("xdotool", {"mousemove_relative", "--", "20", "10"});
  runTool("xdotool", {"mouseup", "1"});
  QRect moved;
  EXPECT_TRUE(pollUntil(
      [&] {
        moved = windowGeometry(detail);
        return moved.topLeft() - frame.topLeft() == QPoint(120, 60);
      },
      10000))
      << moved.x() - frame.x() << ", " << moved.y() - frame.y();
  EXPECT_EQ(moved.size(), frame.size());
  QThread::msleep(500);
  screenshot("favourites-3-moved.png");

  // The avatar: the large avatar in the main window, the detail closes.
  clickAt(detail, kDetAvatarX, kDetAvatarY);
  ASSERT_TRUE(pollUntil([] { return windowsWithRole(kFavDetail).isEmpty(); }, 15000))
      << client.output().right(3000).toStdString();
  QThread::msleep(1000);
  screenshot("favourites-4-avatar.png");
  // A click outside the dialog closes it.
  clickAt(win, kFavOutsideX, kFavOutsideY);
  QThread::msleep(500);

  // The record favourite at the end of the list: the detail lists its messages.
  runTool("xdotool", {"mousemove", "--window", win, "640", "500"});
  for (int i = 0; i < 10; ++i)
    runTool("xdotool", {"click", "5"});
  QThread::msleep(800);
  screenshot("favourites-5-list-end.png");

  // The video favourite's button fetches the demo's clip into the client's
  // download folder; the thumbnail then offers play.
  clickAt(win, kFavVideoX, kFavVideoY);
  const QString served = QString::fromStdString(demo.rest.filesDir()) + "/download/demo-clip.mov";
  const QString fetched = demo.folder + "/home/Downloads/demo-clip.mov";
  const auto bytes = [](const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };
  ASSERT_TRUE(pollUntil([&] { return !bytes(fetched).isEmpty(); }, 20000))
      << client.output().right(3000).toStdString();
  ASSERT_TRUE(pollUntil([&] { return bytes(fetched) == bytes(served); }, 5000));
  EXPECT_EQ(demo.rest.requestsTo("/files/demo-clip.mov").size(), 1u);
  QThread::msleep(800);
  screenshot("favourites-6-video.png");

  clickAt(win, kFavRecordX, kFavRecordY);
  ASSERT_TRUE(pollUntil([&] { return !(detail = favOnlyDetail()).isEmpty(); }, 20000))
      << client.output().right(3000).toStdString();
  QThread::msleep(1500);
  screenshot("favourites-7-record.png");

  // Its fourth message is a further record: a new detail in place of this one.
  clickAt(detail, kDetNestedX, kDetNestedY);
  const QString recordPid = favPid(detail);
  ASSERT_FALSE(recordPid.isEmpty());
  QString nested;
  ASSERT_TRUE(pollUntil([&] { return !(nested = favOnlyDetail(recordPid)).isEmpty(); }, 20000))
      << client.lines().filter("indow").join('\n').toStdString();
  // The new detail's window is looked for again at each try: the one first found may be gone
  // by the time it is laid out (its geometry then reads 0 x 0), another window of it shown.
  QRect nestedFrame;
  EXPECT_TRUE(pollUntil(
      [&] {
        const QString now = favOnlyDetail(recordPid);
        if (!now.isEmpty())
          nested = now;
        return (nestedFrame = windowGeometry(nested)).size() == QSize(700, 600);
      },
      10000))
      << nestedFrame.width() << " x " << nestedFrame.height();
  QThread::msleep(1500);
  screenshot("favourites-8-nested.png");
}

}  // namespace
