// A click on a file bubble against the real store and files (open the local
// copy that matches, else download again) and the list's download of a file
// row from the REST peer: progress, success with the stored extension data,
// a taken name, failure, and a conversation that changed meanwhile. The menu's
// "open in folder" asks the bridge's "locateFile" for the file's URL.
#include "module/message_list/processors/file_processor.h"
#include "module/message_list/processors/message_menu_actions.h"

#include "manager/common_bridge_manager.h"
#include "manager/session_services.h"
#include "module/message_list/message_list_state.h"
#include "page/conversation_transpond_page/conversation_transpond_page.h"
#include "provider/chat_convert.h"
#include "testing/qt_test_support.h"
#include "testing/recording_services.h"
#include "testing/store_rest_fixture.h"
#include "tools/dio_manager.h"
#include "tools/file_util.h"
#include "tools/net_settings.h"
#include "utils/url_utils.h"

#include "peers/chat_rest/rest_peer.h"

#include "platform/channel/channel.h"
#include "platform/filedialogs/file_dialogs.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QUrl>

namespace {

QString fbMd5(const QByteArray& b) {
  return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Md5).toHex());
}

class FileBubbleTest : public store_test::StoreFileServerTest {
 protected:
  void SetUp() override {
    StoreFileServerTest::SetUp();
    elsewhere_ = dir_.filePath("elsewhere");
    QDir().mkpath(elsewhere_);
    UrlUtils::setOpenerForTest([this](const QUrl& u) {
      opened_.push_back(u.toLocalFile());
      return true;
    });
  }
  void TearDown() override {
    UrlUtils::setOpenerForTest(nullptr);
    StoreFileServerTest::TearDown();
  }
  static QString q(const std::string& s) { return QString::fromStdString(s); }

  QString write(const QString& path, const QByteArray& body) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(body);
    return path;
  }
  // A stored file message and its row.
  std::shared_ptr<DialogueProvider> fileRow(const std::string& id,
                                            std::int64_t direction,
                                            const Json& extend,
                                            const std::string& backup = "") {
    ZVMessageModel m = direction == 1 ? own(id, "bob@d1", 1000) : received(id, "bob@d1", 1000);
    m.type = 5;
    m.status = 2;
    m.extendInfo = extend.dump();
    m.content = extend.dump();
    m.backupInfo = backup;
    direction == 1 ? send(m) : receive(m);
    auto r = std::make_shared<DialogueProvider>();
    r->msgid = id;
    r->type = 5;
    r->direction = direction;
    r->status = 2;
    r->extendInfo = m.extendInfo;
    r->content = m.content;
    r->backupInfo = backup;
    return r;
  }
  static std::string backupNaming(const QString& path) {
    Json block = {{"type", 10002}, {"data", {{"filePath", path.toStdString()}}}};
    return Json::array({block}).dump();
  }
  // Runs a click to its end, recording what it dispatched.
  std::vector<std::string> click(std::shared_ptr<DialogueProvider> row) {
    std::vector<std::string> types;
    store_test::wait(FileMessageProcessor::onClick(
        row, [&](platform::pages::Action a) { types.push_back(a.type); }));
    return types;
  }
  std::string storedLocalPath(const std::string& id) {
    const auto extend = message(id, "extend_info");
    if (!extend.is_string())
      return "(none)";
    return Json::parse(extend.get<std::string>()).value("LocalFilePath", "(absent)");
  }

  QString elsewhere_;
  std::vector<QString> opened_;
};

TEST_F(FileBubbleTest, ClickOpensAMatchingLocalCopyElseDownloads) {
  const QByteArray body("the file's bytes");
  const QString md5 = fbMd5(body);
  const QString mine = write(elsewhere_ + "/mine.txt", body);
  const QString fetched = write(downloads_ + "/got.txt", body);
  const QString changed = write(downloads_ + "/changed.txt", "edited since");
  const QString spaced = write(downloads_ + "/my report #2.txt", body);
  const std::string update = MessageListComponentAction::updateMessage;
  const std::string download = MessageListComponentAction::downloadFile;
  struct Case {
    const char* name;
    std::int64_t direction;
    Json extend;
    std::string backup;
    double progress;
    QString opens;  // empty: nothing opens
    std::vector<std::string> dispatched;
    std::string stored;  // the stored "LocalFilePath" afterwards
  };
  const std::vector<Case> cases = {
      {"own sent file named by its backup",
       1,
       {{"FileName", "mine.txt"}, {"FILEMD5", md5.toUpper().toStdString()}},
       backupNaming(mine),
       0,
       mine,
       {update},
       mine.toStdString()},
      {"another's message naming the same path",
       0,
       {{"FileName", "mine.txt"},
        {"FILEMD5", md5.toStdString()},
        {"LocalFilePath", mine.toStdString()}},
       backupNaming(mine),
       0,
       "",
       {download},
       ""},
      {"downloaded copy in the download folder",
       0,
       {{"FileName", "got.txt"}, {"FILEMD5", md5.toStdString()}},
       "",
       0,
       fetched,
       {update},
       fetched.toStdString()},
      {"downloaded copy whose name has a space and a hash",
       0,
       {{"FileName", "my report #2.txt"}, {"FILEMD5", md5.toStdString()}},
       "",
       0,
       spaced,
       {update},
       spaced.toStdString()},
      {"no MD5 in the message: always downloaded",
       0,
       {{"FileName", "got.txt"}, {"FILEMD5", ""}},
       "",
       0,
       "",
       {download},
       ""},
      {"local copy changed",
       0,
       {{"FileName", "changed.txt"},
        {"FILEMD5", md5.toStdString()},
        {"LocalFilePath", changed.toStdString()}},
       "",
       0,
       "",
       {download},
       ""},
      {"a download is running",
       0,
       {{"FileName", "absent.txt"}, {"FILEMD5", md5.toStdString()}},
       "",
       40,
       "",
       {},
       "(absent)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    opened_.clear();
    const std::string id = "click-" + std::to_string(n++);
    auto row = fileRow(id, c.direction, c.extend, c.backup);
    row->downloadProgress = c.progress;
    EXPECT_EQ(click(row), c.dispatched);
    testing_support::pumpUntil([&] { return !c.opens.isEmpty() == !opened_.empty(); }, 2000);
    settle();
    if (c.opens.isEmpty()) {
      EXPECT_TRUE(opened_.empty());
    } else {
      ASSERT_EQ(opened_.size(), 1u);
      EXPECT_EQ(QFileInfo(opened_[0]).canonicalFilePath(), QFileInfo(c.opens).canonicalFilePath());
      EXPECT_DOUBLE_EQ(row->downloadProgress, 100);
    }
    EXPECT_EQ(storedLocalPath(id), c.stored);
  }
}

TEST_F(FileBubbleTest, OwnSentFileAllowanceIsNoWider) {
  const QByteArray body("sent bytes");
  const QString mine = write(elsewhere_ + "/sent.txt", body);
  const QString other = write(elsewhere_ + "/other.txt", body);
  const QString url = QUrl::fromLocalFile(mine).toString();
  struct Case {
    const char* name;
    QString text;
    std::optional<OwnSentFile> own;
    SchemeOrigin origin;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"no allowance", url, std::nullopt, SchemeOrigin::userAction, false},
      {"own, named, matching", url, OwnSentFile{1, backupNaming(mine), fbMd5(body)},
       SchemeOrigin::userAction, true},
      {"from a remote ask", url, OwnSentFile{1, backupNaming(mine), fbMd5(body)},
       SchemeOrigin::remote, false},
      {"received message", url, OwnSentFile{0, backupNaming(mine), fbMd5(body)},
       SchemeOrigin::userAction, false},
      {"backup names another file", url, OwnSentFile{1, backupNaming(other), fbMd5(body)},
       SchemeOrigin::userAction, false},
      {"MD5 differs", url, OwnSentFile{1, backupNaming(mine), fbMd5("else")},
       SchemeOrigin::userAction, false},
      {"no MD5", url, OwnSentFile{1, backupNaming(mine), ""}, SchemeOrigin::userAction, false},
      {"malformed backup", url, OwnSentFile{1, "[{\"type\":10002,", fbMd5(body)},
       SchemeOrigin::userAction, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UrlUtils::mayLaunch(c.text, c.origin, nullptr, c.own), c.allowed);
  }
}

TEST_F(FileBubbleTest, DownloadFromTheServer) {
  const QByteArray body(64 * 1024, 'r');
  write(q(peer_->filesDir()) + "/download/report.pdf", body);
  const std::string url = peer_->base() + "/files/report.pdf";
  struct Case {
    const char* name;
    std::string url;
    bool current;
    std::string savedAs;  // "" on failure or when not stored
    std::string toast;
    std::string appears;  // the file that shows the download ended, when not stored
  };
  const std::vector<Case> cases = {
      {"free name", url, true, "report.pdf", "report.pdf 下载完成", ""},
      {"name taken: a free one beside it", url, true, "report(1).pdf", "report(1).pdf 下载完成",
       ""},
      {"missing on the server", peer_->base() + "/files/none.pdf", true, "", "下载失败", ""},
      {"conversation changed meanwhile", url, false, "", "", "report(2).pdf"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "dl-" + std::to_string(n++);
    auto row = fileRow(id, 0, {{"FileName", "report.pdf"}, {"HttpUrl", c.url}});
    // Shared with the callbacks, which may outlive a failed wait.
    struct Seen {
      int updates = 0;
      bool full = false;
      std::vector<std::string> types;
    };
    auto seen = std::make_shared<Seen>();
    const std::size_t linesBefore = lines_.size();
    MessageFileDownload::start(
        row,
        [seen, row](platform::pages::Action a) {
          seen->types.push_back(a.type);
          ++seen->updates;
          seen->full = seen->full || row->downloadProgress >= 100;
        },
        [current = c.current] { return current; });
    const bool ended = testing_support::pumpUntil([&] {
      if (!c.savedAs.empty())
        return storedLocalPath(id) == (downloads_ + "/" + q(c.savedAs)).toStdString() && seen->full;
      if (!c.appears.empty())
        return QFileInfo(downloads_ + "/" + q(c.appears)).isFile();
      for (std::size_t i = linesBefore; i < lines_.size(); ++i)
        if (lines_[i].contains(QStringLiteral("下载失败")))
          return true;
      return false;
    });
    EXPECT_TRUE(ended);
    testing_support::settle(30);
    settle();
    if (!c.savedAs.empty()) {
      QFile f(downloads_ + "/" + q(c.savedAs));
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      EXPECT_EQ(f.readAll(), body);
      EXPECT_DOUBLE_EQ(row->downloadProgress, 100);
      EXPECT_GE(seen->updates, 2);  // progress, then the stored row
    } else {
      EXPECT_EQ(storedLocalPath(id), "(absent)");
      if (c.current) {
        EXPECT_DOUBLE_EQ(row->downloadProgress, 0);
      }
    }
    for (const std::string& t : seen->types)
      EXPECT_EQ(t, MessageListComponentAction::updateMessage);
    if (!c.toast.empty()) {
      EXPECT_EQ(linesWith(QString::fromStdString(c.toast)), 1);
    }
  }
}

// A file of a combined record's viewer, by a click and by the menu's "open":
// a copy here with its digest in either case opens at once; a recorded path
// outside the client's folders is not used, and a changed copy is not
// opened: both are fetched from the server into the download folder, the
// viewer gets the row's progress and path, and the fetched file opens.
// Nothing of it is stored.
TEST_F(FileBubbleTest, ViewerFilesOpenAMatchingCopyElseAreFetchedWithoutBeingStored) {
  const QByteArray body(48 * 1024, 'v');
  const QString md5 = fbMd5(body);
  const QString here = write(downloads_ + "/kept.bin", body);
  const QString outside = write(elsewhere_ + "/outside.bin", body);
  write(downloads_ + "/edited.bin", "edited since");
  for (const char* name : {"outside.bin", "edited.bin"})
    write(q(peer_->filesDir()) + "/download/" + name, body);
  const auto served = [&](const char* name) { return peer_->base() + "/files/" + name; };
  const std::string change = ConversationTranspondAction::changeMessage;
  struct Case {
    const char* name;
    Json extend;
    double progress;
    bool byMenu;
    QString opens;  // empty: nothing opens
    bool fetched;
  };
  const std::vector<Case> cases = {
      {"copy here, upper-case digest",
       {{"FileName", "kept.bin"}, {"FILEMD5", md5.toUpper().toStdString()}},
       0,
       false,
       here,
       false},
      {"the menu's open, same copy",
       {{"FileName", "kept.bin"}, {"FILEMD5", md5.toStdString()}},
       0,
       true,
       here,
       false},
      {"recorded path outside the client's folders",
       {{"FileName", "outside.bin"},
        {"FILEMD5", md5.toStdString()},
        {"LocalFilePath", outside.toStdString()},
        {"HttpUrl", served("outside.bin")}},
       0,
       false,
       downloads_ + "/outside.bin",
       true},
      {"copy changed since: fetched beside it",
       {{"FileName", "edited.bin"},
        {"FILEMD5", md5.toStdString()},
        {"HttpUrl", served("edited.bin")}},
       0,
       true,
       downloads_ + "/edited(1).bin",
       true},
      {"a fetch of it runs",
       {{"FileName", "absent.bin"}, {"FILEMD5", md5.toStdString()}, {"HttpUrl", served("x")}},
       40,
       false,
       "",
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    opened_.clear();
    const std::string id = "viewer-" + std::to_string(n++);
    auto row = std::make_shared<DialogueProvider>();
    row->msgid = id;
    row->type = 5;
    row->extendInfo = c.extend.dump();
    row->content = "[文件]";
    row->downloadProgress = c.progress;
    auto seen = std::make_shared<std::vector<std::string>>();
    const auto dispatch = [seen](platform::pages::Action a) { seen->push_back(a.type); };
    if (c.byMenu) {
      store_test::wait(MessageMenuActions::run(MessageCardMenu::OPEN_FILE,
                                               MessageMenuService{nullptr, dispatch}, row,
                                               std::nullopt, std::nullopt));
    } else {
      store_test::wait(FileMessageProcessor::onClick(row, dispatch, true));
    }
    if (!c.opens.isEmpty()) {
      EXPECT_TRUE(testing_support::pumpUntil([&] { return !opened_.empty(); }));
    }
    settle();
    if (c.opens.isEmpty()) {
      EXPECT_TRUE(opened_.empty());
      EXPECT_TRUE(seen->empty());
      continue;
    }
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(QFileInfo(opened_[0]).canonicalFilePath(), QFileInfo(c.opens).canonicalFilePath());
    const Json ext = Json::parse(*row->extendInfo);
    EXPECT_EQ(QFileInfo(q(ext.value("LocalFilePath", ""))).canonicalFilePath(),
              QFileInfo(c.opens).canonicalFilePath());
    if (c.fetched) {
      QFile f(c.opens);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      EXPECT_EQ(f.readAll(), body);
      EXPECT_DOUBLE_EQ(row->downloadProgress, 100);
      ASSERT_GE(seen->size(), 2u);  // progress, then the saved path
      for (const std::string& t : *seen)
        EXPECT_EQ(t, change);
    } else {
      EXPECT_TRUE(seen->empty());
    }
    EXPECT_TRUE(message(id, "extend_info").is_null()) << "a record's row is not stored";
  }
}

TEST_F(FileBubbleTest, SaveAsCopiesTheLocalCopyOrDownloadsIntoTheChosenFolder) {
  const QByteArray body("the file's bytes");
  write(downloads_ + "/got.txt", body);
  write(downloads_ + "/pic.png", "picture bytes");
  write(elsewhere_ + "/outside.png", "not the client's");
  write(q(peer_->filesDir()) + "/download/report.pdf", "served bytes");
  const std::string served = peer_->base() + "/files/report.pdf";
  struct Case {
    const char* name;
    Json extend;
    QString image;   // the picture's address, when saving a picture
    QString chosen;  // what the chooser answers ("" cancels; "-" no chooser expected)
    bool folder;     // the folder chooser is expected instead of the save dialog
    QString saved;   // the file expected afterwards, under `elsewhere_`
    QByteArray bytes;
    QString toast;
  };
  const std::vector<Case> cases = {
      {"local copy, a name without extension",
       {{"FileName", "got.txt"}, {"LocalFilePath", (downloads_ + "/got.txt").toStdString()}},
       "",
       elsewhere_ + "/copy",
       false,
       "copy.txt",
       body,
       ""},
      {"local copy into a folder",
       {{"FileName", "got.txt"}, {"LocalFilePath", (downloads_ + "/got.txt").toStdString()}},
       "",
       elsewhere_,
       false,
       "got.txt",
       body,
       ""},
      {"a local picture", Json::object(), downloads_ + "/pic.png", elsewhere_ + "/kept.png", false,
       "kept.png", "picture bytes", ""},
      {"cancelled",
       {{"FileName", "got.txt"}, {"LocalFilePath", (downloads_ + "/got.txt").toStdString()}},
       "",
       "",
       false,
       "",
       {},
       ""},
      {"not downloaded yet",
       {{"FileName", "report.pdf"}, {"HttpUrl", served}},
       "",
       elsewhere_,
       true,
       "report.pdf",
       "served bytes",
       "下载成功"},
      {"missing on the server",
       {{"FileName", "none.pdf"}, {"HttpUrl", peer_->base() + "/files/none.pdf"}},
       "",
       elsewhere_,
       true,
       "",
       {},
       "下载失败"},
      {"a picture outside the client's folders",
       Json::object(),
       elsewhere_ + "/outside.png",
       "-",
       false,
       "",
       {},
       ""},
      {"nothing to save", {{"FileName", "x.txt"}}, "", "-", false, "", {}, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QStringList before = QDir(elsewhere_).entryList(QDir::Files);
    const std::size_t linesBefore = lines_.size();
    // Toasts shown (without a window they are logged).
    auto toasts = [&] {
      QStringList out;
      for (std::size_t i = linesBefore; i < lines_.size(); ++i)
        if (lines_[i].startsWith(QStringLiteral("toast without a window: ")))
          out << lines_[i].mid(24);
      return out;
    };
    QStringList asked;  // "save:<prompt>:<suggested>" or "folder:<prompt>"
    platform::filedialogs::install({[&](QWidget*, const QString& prompt, const QString& suggested) {
                                      asked << "save:" + prompt + ":" + suggested;
                                      return c.chosen;
                                    },
                                    [&](QWidget*, const QString& prompt) {
                                      asked << "folder:" + prompt;
                                      return c.chosen;
                                    },
                                    {}});
    auto row = fileRow("sa" + std::to_string(n++), 0, c.extend);
    MessageMenuService service;
    store_test::wait(MessageMenuActions::handleSaveAs(
        service, row, c.image.isEmpty() ? std::nullopt : std::optional<QString>(c.image)));
    if (!c.toast.isEmpty()) {
      ASSERT_TRUE(testing_support::pumpUntil([&] { return !toasts().isEmpty(); }));
    }
    platform::filedialogs::install({});
    if (c.chosen == "-") {
      EXPECT_TRUE(asked.isEmpty());
    } else {
      ASSERT_EQ(asked.size(), 1);
      const QString source = c.image.isEmpty() ? "got.txt" : QFileInfo(c.image).fileName();
      EXPECT_EQ(asked[0], c.folder ? QString("folder:请选择文件保存路径")
                                   : "save:请选择文件保存路径:" + source);
    }
    QStringList added = QDir(elsewhere_).entryList(QDir::Files);
    for (const QString& f : before)
      added.removeAll(f);
    if (c.saved.isEmpty()) {
      EXPECT_TRUE(added.isEmpty()) << added.join(",").toStdString();
    } else {
      EXPECT_EQ(added, QStringList{c.saved});
      QFile f(elsewhere_ + "/" + c.saved);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      EXPECT_EQ(f.readAll(), c.bytes);
    }
    EXPECT_EQ(toasts(), c.toast.isEmpty() ? QStringList() : QStringList{c.toast});
  }
}

TEST_F(FileBubbleTest, OpenInFolderFromTheMenuAsksTheBridgeToRevealTheFile) {
  // The bridge's side of the channel: what it was asked to reveal.
  platform::channel::Messenger messenger;
  QVariantList located;
  platform::channel::MethodChannel(messenger, QString::fromLatin1(CommonBridgeManager::kChannel))
      .setMethodCallHandler(
          [&](const platform::channel::MethodCall& call, platform::channel::MethodResult result) {
            if (call.method == QLatin1String("locateFile"))
              located << call.arguments;
            result.success(true);
          });
  CommonBridgeManager::setMessengerForTest(&messenger);
  struct Restore {
    ~Restore() { CommonBridgeManager::setMessengerForTest(nullptr); }
  } restore;
  const QByteArray body("the file's bytes");
  const QString md5 = fbMd5(body);
  const QString plain = write(downloads_ + "/got.txt", body);
  const QString spaced = write(downloads_ + "/my report #2.txt", body);
  const QString mine = write(elsewhere_ + "/sent by me.txt", body);
  const QString outside = write(elsewhere_ + "/theirs.txt", body);
  const QString notYet = QStringLiteral("文件还未下载，请点击消息下载文件");
  struct Case {
    const char* name;
    std::int64_t direction;
    Json extend;
    std::string backup;
    QString revealed;  // empty: nothing is revealed
    QString toast;
  };
  const std::vector<Case> cases = {
      {"downloaded copy",
       0,
       {{"FileName", "got.txt"}, {"FILEMD5", md5.toStdString()}},
       "",
       plain,
       ""},
      {"a name with a space and a hash",
       0,
       {{"FileName", "my report #2.txt"}, {"FILEMD5", md5.toUpper().toStdString()}},
       "",
       spaced,
       ""},
      {"own sent file named by its backup",
       1,
       {{"FileName", "sent by me.txt"}, {"FILEMD5", md5.toStdString()}},
       backupNaming(mine),
       mine,
       ""},
      {"copy changed since",
       0,
       {{"FileName", "got.txt"}, {"FILEMD5", fbMd5("else").toStdString()}},
       "",
       "",
       notYet},
      {"no MD5", 0, {{"FileName", "got.txt"}, {"FILEMD5", ""}}, "", "", notYet},
      {"not downloaded",
       0,
       {{"FileName", "absent.txt"}, {"FILEMD5", md5.toStdString()}},
       "",
       "",
       notYet},
      {"another's file outside the download folder",
       0,
       {{"FileName", "theirs.txt"},
        {"FILEMD5", md5.toStdString()},
        {"LocalFilePath", outside.toStdString()}},
       "",
       "",
       notYet},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    located.clear();
    const int toastsBefore = linesWith("toast without a window: " + notYet);
    auto row = fileRow("of-" + std::to_string(n++), c.direction, c.extend, c.backup);
    // The file message's menu offers the entry.
    bool offered = false;
    for (const auto& e : MessageMenus::getRightClickEntries(
             *row, std::nullopt, ZorviBaseInfo::_instance().getFullJid(), 1000))
      offered = offered || e.value == MessageCardMenu::OPENIN_FOLDER;
    EXPECT_TRUE(offered);
    store_test::wait(MessageMenuActions::run(MessageCardMenu::OPENIN_FOLDER, MessageMenuService{},
                                             row, std::nullopt, std::nullopt));
    if (c.revealed.isEmpty()) {
      testing_support::settle(20);
      EXPECT_TRUE(located.isEmpty()) << located.value(0).toString().toStdString();
    } else {
      ASSERT_TRUE(testing_support::pumpUntil([&] { return !located.isEmpty(); }));
      testing_support::settle(10);
      ASSERT_EQ(located.size(), 1);
      // The bridge takes a URL, not a path: it must parse strictly.
      const QUrl url(located[0].toString(), QUrl::StrictMode);
      EXPECT_TRUE(url.isValid()) << located[0].toString().toStdString();
      EXPECT_EQ(url.toLocalFile(), c.revealed);
    }
    EXPECT_EQ(linesWith("toast without a window: " + notYet) - toastsBefore,
              c.toast.isEmpty() ? 0 : 1);
  }
}

}  // namespace
