// Text, file, video and code bubbles in a real list window under the test's X
// server, with the clipboard plug-in and the REST peer: copying a text bubble
// (a selection of it, then the whole message) reaches the X clipboard, read
// back by xclip; a click on a file bubble downloads the file from the peer.
// Screenshots go to <build>/screenshots/message-bubbles*.png.
#include "testing/message_list_window.h"

#include "generated/l10n.h"
#include "manager/session_services.h"
#include "models/zv_message_model.h"
#include "module/message_list/bubble_text_object.h"
#include "testing/recording_services.h"
#include "tools/dio_manager.h"
#include "tools/net_settings.h"
#include "utils/chat_text_helper.h"
#include "utils/klipset.h"
#include "utils/storage_util.h"

#include "peers/chat_rest/rest_peer.h"

#include "platform/channel/channel.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QClipboard>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QLibrary>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace {

using testing_support::listWindowPump;
using testing_support::listWindowSettle;

void mbeMouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, QPoint at) {
  const QPointF global = w->mapToGlobal(QPointF(at));
  const Qt::MouseButtons held =
      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  QMouseEvent e(type, QPointF(at), global, button, held, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

void mbeClick(QWidget* w, Qt::MouseButton button, QPoint at) {
  mbeMouse(w, QEvent::MouseButtonPress, button, at);
  mbeMouse(w, QEvent::MouseButtonRelease, button, at);
}

QString mbeMd5(const QByteArray& b) {
  return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Md5).toHex());
}

class MessageBubblesWindow : public testing_support::MessageListWindowTest {
 protected:
  static void SetUpTestSuite() {
    MessageListWindowTest::SetUpTestSuite();
    peers::RestPeer::Options o;
    o.remoteKey = "conn-key";
    peer_ = new peers::RestPeer(o);
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  void SetUp() override {
    MessageListWindowTest::SetUp();
    SessionServices::install(&services_);
    NetSettings::setCaFile(QString::fromStdString(peer_->caFile()));
    ZorviNavConfig::fileurl = QString::fromStdString(peer_->base());
    ZorviBaseInfo::_instance().remoteKey = "conn-key";
    downloads_ = dir_.filePath("downloads");
    QDir().mkpath(downloads_);
    StorageUtil::_ins().putString(QStringLiteral("file_dir"), downloads_);
    QDir().mkpath(QString::fromStdString(peer_->filesDir()) + "/download");
  }
  void TearDown() override {
    Klipset::setMessengerForTest(nullptr);
    closeWindow();
    DioManager::instance().closeDio();
    listWindowSettle(10);
    SessionServices::install(nullptr);
    MessageListWindowTest::TearDown();
  }
  void serve(const QString& name, const QByteArray& body) {
    QFile f(QString::fromStdString(peer_->filesDir()) + "/download/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(body);
  }
  std::shared_ptr<Conversation> bob() const {
    auto conv = std::make_shared<Conversation>();
    conv->id = "bob@d1";
    conv->realJid = "bob@d1";
    conv->title = "Bob";
    conv->chatType = 0;
    conv->unreadCount = 0;
    return conv;
  }
  int rowOf(const std::string& id) const {
    for (int i = 0; i < list_->model()->rowCount(); ++i)
      if (list_->model()->at(i)->msgid.value_or("") == id)
        return i;
    return -1;
  }
  // The bubble's content area of row `i`, in the list's viewport.
  QRect contentOf(int i) const {
    const QModelIndex at = list_->model()->index(i);
    const QRect cell = list_->list()->visualRect(at);
    return list_->delegate()
        ->layout(*list_->model()->at(i), cell.width())
        .text.translated(cell.topLeft());
  }
  // The clipboard plug-in, registered as the runner does for a window.
  void loadClipboardPlugin() {
    static QLibrary* lib = nullptr;
    if (!lib) {
      lib = new QLibrary(QString(SUITE_BINARY_DIR) + "/bin/plugins/libklipset.so");
      lib->setLoadHints(QLibrary::PreventUnloadHint);
    }
    auto entry = reinterpret_cast<platform::channel::RegisterFunction>(
        lib->resolve(platform::channel::kRegisterSymbol));
    ASSERT_TRUE(entry) << lib->errorString().toStdString();
    registrar_ = std::make_unique<platform::channel::Registrar>(messenger_, window_);
    entry(registrar_.get());
    Klipset::setMessengerForTest(&messenger_);
  }
  // What xclip reads from the X clipboard as text.
  static QByteArray xclipText() {
    QProcess reader;
    reader.start("xclip", {"-o", "-selection", "clipboard", "-t", "UTF8_STRING"});
    // This process owns the selection and answers xclip: keep its loop running.
    EXPECT_TRUE(listWindowPump([&] { return reader.state() == QProcess::NotRunning; }));
    return reader.readAllStandardOutput();
  }

  static peers::RestPeer* peer_;
  testing_support::RecordingServices services_;
  QString downloads_;
  platform::channel::Messenger messenger_;
  std::unique_ptr<platform::channel::Registrar> registrar_;
};
peers::RestPeer* MessageBubblesWindow::peer_ = nullptr;

TEST_F(MessageBubblesWindow, CopyingATextBubbleReachesTheXClipboard) {
  const QString text = QStringLiteral("Quarterly numbers are in the shared folder");
  ZVMessageModel m = received("t1", "bob@d1", 1'765'000'000'000);
  m.content = text.toStdString();
  receive(m);
  openWindow(bob(), QSize(640, 480), true);
  ASSERT_TRUE(listWindowPump([&] { return list_->model()->rowCount() == 1; }));
  loadClipboardPlugin();
  listWindowSettle(200);
  QWidget* viewport = list_->list()->viewport();
  const QRect area = contentOf(0);
  // Where the text's first word ends, from the bubble's own layout.
  QTextDocument* doc = list_->delegate()->document(*list_->model()->at(0));
  doc->setTextWidth(area.width());
  const QTextLine line = doc->begin().layout()->lineAt(0);
  const int wordEnd = int(line.cursorToX(int(QStringLiteral("Quarterly").size())));
  const int middle = int(line.y() + line.height() / 2);

  struct Case {
    const char* name;
    bool select;  // drag over the first word first
    QString copied;
  };
  const Case cases[] = {
      {"the selection", true, QStringLiteral("Quarterly")},
      {"the whole message", false, text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    if (c.select) {
      mbeMouse(viewport, QEvent::MouseButtonPress, Qt::LeftButton,
               area.topLeft() + QPoint(0, middle));
      mbeMouse(viewport, QEvent::MouseMove, Qt::LeftButton,
               area.topLeft() + QPoint(wordEnd / 2, middle));
      mbeMouse(viewport, QEvent::MouseMove, Qt::LeftButton,
               area.topLeft() + QPoint(wordEnd, middle));
      mbeMouse(viewport, QEvent::MouseButtonRelease, Qt::LeftButton,
               area.topLeft() + QPoint(wordEnd, middle));
    }
    // The bubble's own menu, on the text.
    mbeClick(viewport, Qt::RightButton, area.topLeft() + QPoint(wordEnd + 20, middle));
    QWidget* layer = nullptr;
    ASSERT_TRUE(listWindowPump([&] {
      // A closed menu's layer may wait for its deletion: the shown one.
      layer = nullptr;
      for (QWidget* w : list_->findChildren<QWidget*>("inMessageMenuLayer"))
        if (w->isVisible())
          layer = w;
      return layer != nullptr;
    }));
    QPushButton* copy = nullptr;
    for (auto* b : layer->findChildren<QPushButton*>("messageMenuEntry"))
      if (b->text() == S::current().copy())
        copy = b;
    ASSERT_TRUE(copy);
    if (c.select)
      shot("message-bubbles-copy-menu.png");
    copy->click();
    ASSERT_TRUE(listWindowPump([&] { return QGuiApplication::clipboard()->text() == c.copied; }))
        << QGuiApplication::clipboard()->text().toStdString();
    EXPECT_EQ(QString::fromUtf8(xclipText()), c.copied);
    listWindowSettle(50);
  }
}

// 复制 on a whole message gives the text as its writer typed it: the composer's
// links, mentions, emoji and line breaks, nothing added around the links that
// the message keeps as elements of its markup.
TEST_F(MessageBubblesWindow, CopyingAMessageGivesTheTextAsItWasWritten) {
  struct Case {
    const char* name;
    const char* typed;  // what the writer typed and sent
    std::int64_t type;  // 12: a message with a mention
  };
  const Case cases[] = {
      {"a link in the middle", "试用消息 one https://127.0.0.1:43849/calendar 😀", 1},
      {"a link at the start", "https://127.0.0.1:43849/calendar is the calendar", 1},
      {"a link at the end", "the calendar is at https://127.0.0.1:43849/calendar", 1},
      {"two links", "see https://a.example.com/x and www.example.org/y?q=1 please", 1},
      {"a mention", "@陈浩 please review https://127.0.0.1:43849/doc today", 12},
      {"emoji", "好的 👍🏽 👨‍👩‍👧 🎉 done", 1},
      {"line breaks", "first line\nhttps://127.0.0.1:43849/a\n\nlast line 😀", 1},
  };
  std::int64_t time = 1'765'000'000'000;
  for (const Case& c : cases) {
    ZVMessageModel m = own(c.name, "bob@d1", time += 1000);
    // The content as the composer sends it: links become elements.
    m.content = ChatTextHelper::textToHtml(QString::fromUtf8(c.typed)).toStdString();
    m.type = c.type;
    send(m);
  }
  openWindow(bob(), QSize(640, 700), true);
  ASSERT_TRUE(listWindowPump([&] { return list_->model()->rowCount() == int(std::size(cases)); }));
  loadClipboardPlugin();
  listWindowSettle(200);
  QWidget* viewport = list_->list()->viewport();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int row = rowOf(c.name);
    ASSERT_GE(row, 0);
    list_->list()->scrollTo(list_->model()->index(row));
    listWindowSettle(50);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // The bubble's own menu, opened on the bubble's inner edge.
    const QRect cell = list_->list()->visualRect(list_->model()->index(row));
    const QRect bubble = list_->delegate()
                             ->layout(*list_->model()->at(row), cell.width())
                             .bubble.translated(cell.topLeft());
    mbeClick(viewport, Qt::RightButton, QPoint(bubble.right() - 3, bubble.center().y()));
    QPushButton* copy = nullptr;
    ASSERT_TRUE(listWindowPump([&] {
      copy = nullptr;
      for (QWidget* w : list_->findChildren<QWidget*>("inMessageMenuLayer"))
        if (w->isVisible())
          for (auto* b : w->findChildren<QPushButton*>("messageMenuEntry"))
            if (b->text() == S::current().copy())
              copy = b;
      return copy != nullptr;
    }));
    copy->click();
    ASSERT_TRUE(listWindowPump(
        [&] { return QGuiApplication::clipboard()->text() != QStringLiteral("before"); }));
    EXPECT_EQ(xclipText().toStdString(), std::string(c.typed));
    listWindowSettle(50);
  }
}

TEST_F(MessageBubblesWindow, FileVideoAndCodeBubblesAndAFileDownloadFromThePeer) {
  const QByteArray report(96 * 1024, 'r');
  serve("report.pdf", report);
  QImage thumb(640, 480, QImage::Format_RGB32);
  thumb.fill(QColor(0x2E, 0x6F, 0x9E));
  {
    QPainter p(&thumb);
    p.fillRect(QRect(0, 300, 640, 180), QColor(0x4F, 0x9A, 0x5A));
    p.setBrush(QColor(0xF2, 0xC1, 0x4E));
    p.drawEllipse(QPoint(480, 120), 60, 60);
  }
  QByteArray png;
  {
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    thumb.save(&buffer, "PNG");
  }
  serve("thumb.png", png);
  const std::string base = peer_->base();
  const std::int64_t t0 = 1'765'000'000'000;

  ZVMessageModel hello = received("t1", "bob@d1", t0);
  hello.content = "Here are the report, the clip and the snippet";
  receive(hello);
  ZVMessageModel file = received("f1", "bob@d1", t0 + 1000);
  file.type = 5;
  file.content = "[文件]";
  file.extendInfo = nlohmann::json{{"FileName", "report.pdf"},
                                   {"FileSize", "96.00K"},
                                   {"FILEMD5", mbeMd5(report).toStdString()},
                                   {"HttpUrl", base + "/files/report.pdf"}}
                        .dump();
  receive(file);
  // A file downloaded before: no mark, no bar.
  const QByteArray notes("meeting notes");
  QFile kept(downloads_ + "/notes.txt");
  ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
  kept.write(notes);
  kept.close();
  ZVMessageModel done = received("f2", "bob@d1", t0 + 2000);
  done.type = 5;
  done.content = "[文件]";
  done.extendInfo = nlohmann::json{{"FileName", "notes.txt"},
                                   {"FileSize", "13B"},
                                   {"FILEMD5", mbeMd5(notes).toStdString()},
                                   {"HttpUrl", base + "/files/notes.txt"},
                                   {"LocalFilePath", (downloads_ + "/notes.txt").toStdString()}}
                        .dump();
  receive(done);
  ZVMessageModel video = received("v1", "bob@d1", t0 + 3000);
  video.type = 32;
  video.content = "[视频]";
  video.extendInfo = nlohmann::json{
      {"ThumbUrl", base + "/files/thumb.png"},
      {"FileName", "clip.mp4"},
      {"Width", "640"},
      {"Height", "480"},
      {"FileUrl", base + "/files/clip.mp4"},
      {"fileMd5", ""}}.dump();
  receive(video);
  ZVMessageModel code = received("c1", "bob@d1", t0 + 4000);
  code.type = 64;
  code.content = "int main() {\n  return answer(42);\n}\n";
  receive(code);

  openWindow(bob(), QSize(760, 1100), true);
  ASSERT_TRUE(listWindowPump([&] { return list_->model()->rowCount() == 5; }));
  const int f1 = rowOf("f1");
  ASSERT_GE(f1, 0);
  // The video is 266.67 x 200 (its thumbnail's 4:3 at 200 high).
  const QRect clip = contentOf(rowOf("v1"));
  EXPECT_EQ(clip.height(), 200);
  EXPECT_NEAR(clip.width(), 266.67, 1);
  // The thumbnail arrives from the peer and is drawn, cropped to fill.
  const QString thumbUrl = QString::fromStdString(base + "/files/thumb.png");
  ASSERT_TRUE(listWindowPump([&] { return !BubblePictures::instance().image(thumbUrl).isNull(); }));
  const QImage before = shot("message-bubbles.png");
  const QPoint corner = list_->list()->viewport()->mapTo(window_, clip.topLeft() + QPoint(20, 20));
  const QColor drawn = before.pixelColor(corner * before.devicePixelRatio());
  EXPECT_NEAR(drawn.red(), 0x2E, 8);
  EXPECT_NEAR(drawn.green(), 0x6F, 8);
  EXPECT_NEAR(drawn.blue(), 0x9E, 8);

  // A click on the file that is not downloaded fetches it into the download folder.
  mbeClick(list_->list()->viewport(), Qt::LeftButton, contentOf(f1).center());
  ASSERT_TRUE(listWindowPump([&] {
    const auto r = list_->model()->at(rowOf("f1"));
    const auto extend = nlohmann::json::parse(r->extendInfo.value_or(""), nullptr, false);
    return r->downloadProgress >= 100 && extend.is_object() &&
           extend.value("LocalFilePath", std::string()) ==
               (downloads_ + "/report.pdf").toStdString();
  }));
  QFile got(downloads_ + "/report.pdf");
  ASSERT_TRUE(got.open(QIODevice::ReadOnly));
  EXPECT_EQ(got.readAll(), report);
  EXPECT_EQ(peer_->requestsTo("/files/report.pdf").size(), 1u);
  shot("message-bubbles-downloaded.png");
}

}  // namespace
