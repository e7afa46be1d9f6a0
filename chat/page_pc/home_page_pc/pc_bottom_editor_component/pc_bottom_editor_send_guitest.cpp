// The composer's sending against the local IM and REST servers: what goes out,
// what is stored, and what a failed upload leaves behind.
#include "manager/home_peers_fixture.h"
#include "utils/event_bus.h"

#include "page_pc/home_page_pc/pc_bottom_editor_component/pc_bottom_editor_component.h"
#include "page_pc/home_page_pc/pc_bottom_editor_component/pc_bottom_editor_view.h"
#include "page_pc/home_page_pc/pc_bottom_editor_component/quill_controller.h"
#include "page_pc/home_page_pc/pc_bottom_editor_component/quill_util.h"

#include "generated/l10n.h"
#include "manager/at_manager/at_manager.h"
#include "manager/im_file_net_manager.h"
#include "models/conversation.h"
#include "module/message_list/list_bubbles.h"
#include "module/message_list/message_list_state.h"
#include "page/conversation_page/bottom_editor_component/emotion_manager_component/emotion_manager_component.h"
#include "provider/chat_convert.h"
#include "tools/file_util.h"
#include "utils/chat_text_helper.h"
#include "utils/emotion/emotion_util.h"
#include "utils/rich_editor_markers.h"
#include "utils/toast_utils.h"
#include "widgets/load_image.h"

#include "platform/navigator/navigator.h"
#include "testing/widget_app.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <QApplication>
#include <QBuffer>
#include <QImage>

namespace {

using platform::pages::Action;
namespace SendA = PcBottomEditorComponentAction;

struct PbsHost {
  PcBottomEditorComponentState editor;
};

class ComposerSendTest : public home_test::HomePeersTest {
 public:
  static void SetUpTestSuite() {
    testing_support::widgetApp();
    HomePeersTest::SetUpTestSuite();
  }

 protected:
  std::vector<ZVMessageModel> shownNew;
  std::vector<DialoguePtr> updated;
  std::unique_ptr<QWidget> widget;
  platform::pages::View<PbsHost>* view = nullptr;

  void SetUp() override {
    HomePeersTest::SetUp();
    AtManager::instance().clear();
    CacheData::pasteImageCache.clear();
    loginDemo();
    auto page = std::make_shared<platform::pages::Page<PbsHost>>();
    page->initState = [](const QVariantMap&) { return PbsHost{}; };
    page->addSlot<PcBottomEditorComponentState>(
        "editor", PcBottomEditorComponent::create(),
        {[](const PbsHost& h) { return h.editor; },
         [](PbsHost& h, const PcBottomEditorComponentState& e) { h.editor = e; }});
    // The message list's side of the send: what it is asked to show.
    page->effects
        .on(MessageListComponentAction::onGetNewMessage,
            [this](const Action& a, const platform::pages::Context<PbsHost>&) {
              shownNew.push_back(a.as<ZVMessageModel>());
            })
        .on(MessageListComponentAction::updateMessage,
            [this](const Action& a, const platform::pages::Context<PbsHost>&) {
              updated.push_back(a.as<DialoguePtr>());
            });
    struct HostView : platform::pages::View<PbsHost> {
      void build() override { (new QVBoxLayout(this))->addWidget(slot("editor")); }
      void render(const PbsHost&) override {}
    };
    page->view = platform::pages::viewOf<PbsHost, HostView>();
    widget.reset(page->build());
    view = static_cast<platform::pages::View<PbsHost>*>(widget.get());
    open("bob@zorvi.local", 0);
  }
  void TearDown() override {
    widget.reset();
    HomePeersTest::TearDown();
  }

  void open(const QString& id, std::int64_t chatType) {
    view->dispatch(PcBottomEditorComponentActionCreator::updateConversation(
        std::make_shared<Conversation>(id, QString(), 0, id, QString(), QString(), 0, chatType)));
  }
  PcBottomEditorComponentState st() const { return view->context().state().editor; }
  void dispatch(const Action& a) { view->dispatch(a); }

  // The chat frames (single 6, group 7) the server received in this test.
  std::vector<nlohmann::json> frames() {
    auto out = fresh(6);
    for (auto& g : fresh(7))
      out.push_back(g);
    return out;
  }
  nlohmann::json message(const std::string& msgid) {
    auto r = rows("select * from IM_Message where msgid = ?", {msgid});
    return r.empty() ? nlohmann::json() : nlohmann::json(r.front());
  }
  // The list's row of a stored message, of `type`, as its resend hands it on.
  std::shared_ptr<DialogueProvider> storedRow(const std::string& id,
                                              const nlohmann::json& row,
                                              std::int64_t type) {
    ZVMessageModel stored;
    stored.msgid = id;
    stored.content = row["content"].get<std::string>();
    stored.backupInfo = row["backup_info"].get<std::string>();
    stored.type = type;
    return testing_support::wait(ChatConvert::convertToProvider(nullptr, stored));
  }
  QString picture(const char* name, int w, int h) {
    const QString path = testing_support::q(dir.file(name));
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(QColor(w % 255, h % 255, 9));
    EXPECT_TRUE(img.save(path, "PNG"));
    return path;
  }
  // A file in the test folder and its map, as the file picker hands it on.
  QVariantMap fileToSend(const char* name, const char* sizeText, const QByteArray& bytes) {
    const QString path = testing_support::q(dir.file(name));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    return {{"fileSize", sizeText},
            {"filePath", path},
            {"fileName", name},
            {"fileMd5", FileUtil::fileToMd5(path)}};
  }
  std::size_t uploads() {
    return rest().requestsTo("/file/v3/upload/img").size() +
           rest().requestsTo("/file/v4/upload/file.belmo").size();
  }
  void refuseUploads(bool refuse) {
    for (const char* p : {"/file/v3/upload/img", "/file/v4/upload/file.belmo"}) {
      if (refuse)
        rest().route(p, {{"json", {{"ret", false}, {"errcode", 7}, {"errmsg", "refused"}}}});
      else
        rest().route(p, nlohmann::json());
    }
  }
  // Pastes picture files as the clipboard plug-in offers them, then submits
  // what the editor holds, as Return does.
  void pasteAndSubmit(const QVariantList& entries, const QString& typed) {
    dispatch(PcBottomEditorComponentActionCreator::onPasteImageFromClipboard(entries));
    auto c = st().quillController;
    QuillUtil::insertContent(*c, typed);
    dispatch(
        PcBottomEditorComponentActionCreator::onSubmitted(QuillUtil::getSendText(*c).trimmed()));
    c->clear();
  }
};

TEST_F(ComposerSendTest, TextWithAPendingQuoteGoesOutOnceAndClearsTheQuote) {
  dispatch(PcBottomEditorComponentActionCreator::updateRefContent("「Ann: hi」 \n"));
  dispatch(PcBottomEditorComponentActionCreator::updateRefShowContent("「Ann: hi」"));
  dispatch(PcBottomEditorComponentActionCreator::onSubmitted("hello"));
  ASSERT_TRUE(waitFor([&] { return frames().size() == 1; }));
  const auto inner = frames()[0]["inner"];
  EXPECT_EQ(inner["body"].value("value", ""), "「Ann: hi」 \nhello");
  ASSERT_EQ(shownNew.size(), 1u);
  EXPECT_EQ(shownNew[0].type, 1);
  EXPECT_EQ(shownNew[0].status, 1);
  EXPECT_EQ(st().refContent, "");
  EXPECT_EQ(st().refShowContent, "");
  EXPECT_EQ(message(shownNew[0].msgid.value())["type"], 1);
}

TEST_F(ComposerSendTest, AMentionMakesATypeTwelveWithItsBlockAndResetsTheHandler) {
  open("g1@conference.zorvi.local", 1);
  auto h = AtManager::instance().getAtInfoHandler("g1@conference.zorvi.local");
  ASSERT_TRUE(h);
  h->insertAitMemberInner("bob@zorvi.local", "Bob", 0, 0, true);
  EXPECT_EQ(QuillUtil::getExclueEndReturnString(*st().quillController), "@Bob ");
  dispatch(PcBottomEditorComponentActionCreator::onSubmitted("@Bob hi"));
  ASSERT_TRUE(waitFor([&] { return frames().size() == 1; }));
  ASSERT_EQ(shownNew.size(), 1u);
  EXPECT_EQ(shownNew[0].type, 12);
  const auto backup = nlohmann::json::parse(shownNew[0].backupInfo.value());
  EXPECT_EQ(backup, nlohmann::json::parse(
                        R"([{"type":10001,"data":[{"jid":"bob@zorvi.local","text":"Bob "}]}])"));
  EXPECT_TRUE(h->getAtBlocks().empty());
  EXPECT_EQ(message(shownNew[0].msgid.value())["type"], 12);
}

TEST_F(ComposerSendTest, PicturesInTextAreUploadedOnceEachBeforeTheOneMessage) {
  const QString a = picture("a.png", 300, 200);
  const QString b = picture("b.png", 40, 30);
  const std::size_t before = uploads();
  // The same picture twice and a second one, as pasted entries.
  pasteAndSubmit(
      {QVariantMap{{"type", "image"}, {"value", a}}, QVariantMap{{"type", "image"}, {"value", b}},
       QVariantMap{{"type", "image"}, {"value", a}}},
      "look");
  ASSERT_TRUE(waitFor([&] { return frames().size() == 1; }));
  EXPECT_EQ(uploads() - before, 2u);
  const std::string body = frames()[0]["inner"]["body"].value("value", "");
  EXPECT_EQ(body.find(a.toStdString()), std::string::npos) << body;
  EXPECT_EQ(body.find(b.toStdString()), std::string::npos) << body;
  EXPECT_NE(body.find("type=\"image\""), std::string::npos) << body;
  ASSERT_EQ(shownNew.size(), 1u);
  // Written before the uploads, with the local paths, then replaced when sent.
  ASSERT_TRUE(waitFor(
      [&] { return message(shownNew[0].msgid.value())["content"].get<std::string>() == body; }));
}

TEST_F(ComposerSendTest, AFailedUploadLeavesTheTextFailedAfterReopeningAndAResendSendsIt) {
  const QString a = picture("f.png", 20, 20);
  refuseUploads(true);
  pasteAndSubmit({QVariantMap{{"type", "image"}, {"value", a}}}, "x");
  ASSERT_TRUE(waitFor([&] { return shownNew.size() == 1; }));
  const std::string id = shownNew[0].msgid.value();
  ASSERT_TRUE(waitFor([&] { return !updated.empty() && updated.back()->status == 0; }));
  EXPECT_TRUE(frames().empty());
  // Failed in the store too, also after it is opened again.
  platform::async::testing::wait(IMDbManager::instance().closeDB());
  platform::async::testing::wait(IMDbManager::instance().initDB("demo"));
  const auto row = message(id);
  ASSERT_FALSE(row.is_null());
  EXPECT_EQ(row["status"], 0);
  // The resend uploads the picture of its own record again, under the same id.
  refuseUploads(false);
  const auto item = storedRow(id, row, 1);
  const std::size_t before = uploads();
  dispatch(platform::pages::makeAction(SendA::rendTextImageMessage, item));
  ASSERT_TRUE(waitFor([&] { return frames().size() == 1; }));
  EXPECT_EQ(uploads() - before, 1u);
  EXPECT_EQ(frames()[0]["inner"].value("messageId", ""), id);
  EXPECT_EQ(rows("select msgid from IM_Message where msgid = ?", {id}).size(), 1u);
}

TEST_F(ComposerSendTest, EmoticonTapsInsertTheSmallSendTheBigAndSendAFavouritePicture) {
  testing_support::wait(EmotionUtil::getDefaultEmotion());
  testing_support::wait(EmotionUtil::getDefaultNewIPEmotion());
  const auto smile = EmotionUtil::getEmotionByShortCut("[微笑]", "zx");
  ASSERT_TRUE(smile && EmotionUtil::defaultNewIPEmotion);
  const QString bigPackage = EmotionUtil::defaultNewIPEmotion->pkgId;
  const auto big = EmotionUtil::defaultNewIPEmotion->getEntityByIndex(0);
  ASSERT_TRUE(big);
  auto c = st().quillController;
  QuillUtil::insertContent(*c, "ab");
  c->setCursor(1);

  // A small one goes in at the caret as a 24 x 24 picture; nothing is sent.
  dispatch(
      PcBottomEditorComponentActionCreator::onEmoticonClick({smile, "zx", "small_emotion_click"}));
  EXPECT_EQ(QuillUtil::getExclueEndReturnString(*c), QString("a") + QChar(0xFFFC) + "b");
  EditorObject o;
  ASSERT_TRUE(c->objectAt(1, &o));
  EXPECT_EQ(o.kind, EditorObjectKind::emoticon);
  EXPECT_DOUBLE_EQ(o.width, 24.0);
  EXPECT_DOUBLE_EQ(o.height, 24.0);
  EXPECT_EQ(c->baseOffset(), 2);

  // A big one goes out at once as a sticker message; the editor keeps its text.
  dispatch(PcBottomEditorComponentActionCreator::onEmoticonClick(
      {big, bigPackage, "big_emotion_click"}));
  ASSERT_TRUE(waitFor([&] { return frames().size() == 1; }));
  ASSERT_EQ(shownNew.size(), 1u);
  EXPECT_EQ(shownNew[0].type, 30);
  const std::string sticker = frames()[0]["inner"]["body"].value("value", "");
  EXPECT_NE(sticker.find("type=\"emoticon\""), std::string::npos) << sticker;
  EXPECT_NE(sticker.find(big->shortcut.toStdString()), std::string::npos) << sticker;
  EXPECT_EQ(QuillUtil::getExclueEndReturnString(*c), QString("a") + QChar(0xFFFC) + "b");

  // A favourite by address, not cached yet: fetched, measured and sent as a
  // picture of that size, without an upload.
  {
    QImage img(64, 48, QImage::Format_RGB32);
    img.fill(Qt::darkYellow);
    QDir().mkpath(QString::fromStdString(rest().filesDir()) + "/download");
    ASSERT_TRUE(
        img.save(QString::fromStdString(rest().filesDir()) + "/download/fav-cat.png", "PNG"));
  }
  const QString address = testing_support::q(rest().base()) + "/files/fav-cat.png";
  auto remote = std::make_shared<EmotionEntity>();
  remote->shortcut = "cat";
  remote->fileFixed = address;
  std::size_t before = uploads();
  dispatch(PcBottomEditorComponentActionCreator::onEmoticonClick(
      {remote, "favorite", "favor_emotion_click"}));
  ASSERT_TRUE(waitFor([&] { return frames().size() == 2; }));
  EXPECT_EQ(uploads(), before);
  ASSERT_EQ(shownNew.size(), 2u);
  EXPECT_EQ(shownNew[1].type, 3);
  EXPECT_EQ(
      frames()[1]["inner"]["body"].value("value", ""),
      ChatTextHelper::textToImgHtml(address, std::int64_t(64), std::int64_t(48)).toStdString());

  // A favourite that is a local file (its full-size picture only): uploaded
  // first, then sent with the uploaded address.
  const QString local = picture("fav-local.png", 30, 20);
  auto file = std::make_shared<EmotionEntity>();
  file->shortcut = "local";
  file->fileOrg = local;
  before = uploads();
  dispatch(PcBottomEditorComponentActionCreator::onEmoticonClick(
      {file, "favorite", "favor_emotion_click"}));
  ASSERT_TRUE(waitFor([&] { return frames().size() == 3; }));
  EXPECT_EQ(uploads() - before, 1u);
  const std::string body = frames()[2]["inner"]["body"].value("value", "");
  EXPECT_EQ(body.find(local.toStdString()), std::string::npos) << body;
  EXPECT_NE(body.find("width=30 height=20"), std::string::npos) << body;
  ASSERT_EQ(shownNew.size(), 3u);
  EXPECT_EQ(message(shownNew[2].msgid.value())["type"], 3);
  EXPECT_EQ(nlohmann::json::parse(shownNew[2].backupInfo.value()),
            (nlohmann::json{{"localPath", local.toStdString()}}));

  // A kind the composer does not know does nothing.
  dispatch(PcBottomEditorComponentActionCreator::onEmoticonClick({smile, "zx", "other"}));
  QApplication::processEvents();
  EXPECT_EQ(shownNew.size(), 3u);
  EXPECT_EQ(QuillUtil::getExclueEndReturnString(*c), QString("a") + QChar(0xFFFC) + "b");
}

TEST_F(ComposerSendTest, AFailedLocalPictureIsUploadedAgainWhenResent) {
  const QString local = picture("fav-again.png", 36, 24);
  auto file = std::make_shared<EmotionEntity>();
  file->shortcut = "again";
  file->fileOrg = local;
  refuseUploads(true);
  dispatch(PcBottomEditorComponentActionCreator::onEmoticonClick(
      {file, "favorite", "favor_emotion_click"}));
  ASSERT_TRUE(waitFor([&] { return !updated.empty() && updated.back()->status == 0; }));
  ASSERT_EQ(shownNew.size(), 1u);
  const std::string id = shownNew[0].msgid.value();
  EXPECT_TRUE(frames().empty());
  const auto row = message(id);
  ASSERT_FALSE(row.is_null());
  EXPECT_EQ(row["status"], 0);

  // The message list resends a picture as it resends a text.
  refuseUploads(false);
  ASSERT_EQ(row["type"], 3);
  const auto item = storedRow(id, row, 3);
  const std::size_t before = uploads();
  dispatch(platform::pages::makeAction(SendA::rendTextImageMessage, item));
  ASSERT_TRUE(waitFor([&] { return frames().size() == 1; }));
  EXPECT_EQ(uploads() - before, 1u);
  const auto inner = frames()[0]["inner"];
  EXPECT_EQ(inner.value("messageId", ""), id);
  EXPECT_EQ(inner.value("messageType", 0), 3);
  const std::string body = inner["body"].value("value", "");
  EXPECT_EQ(body.find(local.toStdString()), std::string::npos) << body;
  EXPECT_EQ(body.find("[obj type=\"image\" value=\"" + rest().base()), 0u) << body;
  EXPECT_NE(body.find("width=36 height=24"), std::string::npos) << body;
  EXPECT_EQ(rows("select msgid from IM_Message where msgid = ?", {id}).size(), 1u);

  // A record whose file is gone sends nothing: never its local path.
  const QString gone = testing_support::q(dir.file("gone.png"));
  const auto goneItem = storedRow(
      "gone-picture",
      {{"content",
        ChatTextHelper::textToImgHtml(gone, std::int64_t(5), std::int64_t(5)).toStdString()},
       {"backup_info", nlohmann::json{{"localPath", gone.toStdString()}}.dump()}},
      3);
  const std::size_t rowsShown = shownNew.size();
  dispatch(platform::pages::makeAction(SendA::rendTextImageMessage, goneItem));
  // A text after it arrives alone: the frames come in the order they were sent.
  dispatch(PcBottomEditorComponentActionCreator::onSubmitted("after"));
  ASSERT_TRUE(waitFor([&] { return frames().size() == 2; }));
  EXPECT_EQ(frames()[1]["inner"]["body"].value("value", ""), "after");
  EXPECT_EQ(shownNew.size(), rowsShown + 1);
  EXPECT_EQ(uploads() - before, 1u);
  // Its row, shown sending again by the list's resend, shows failed again.
  ASSERT_TRUE(waitFor([&] {
    for (const auto& u : updated)
      if (u->msgid == "gone-picture" && u->status == 0)
        return true;
    return false;
  }));
  EXPECT_EQ(message("gone-picture")["status"], 0);
}

TEST_F(ComposerSendTest, ARevokedMessageReEditedComesBackAfterTheTextWithItsPicturesAndEmoticons) {
  testing_support::wait(EmotionUtil::getDefaultEmotion());
  const auto smile = EmotionUtil::getEmotionByShortCut("[微笑]", "zx");
  ASSERT_TRUE(smile);
  auto c = st().quillController;
  QuillUtil::insertContent(*c, "keep ");
  c->setCursor(0);
  const QString local = picture("revoked.png", 30, 20);
  {
    QImage img(40, 30, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    QDir().mkpath(QString::fromStdString(rest().filesDir()) + "/download");
    ASSERT_TRUE(img.save(QString::fromStdString(rest().filesDir()) + "/download/revoked-remote.png",
                         "PNG"));
  }
  const QString remote = testing_support::q(rest().base()) + "/files/revoked-remote.png";
  // Text, a local picture, a server picture, a picture without a size (left out), an emoticon
  // and a marker character that came as text.
  const QString revoked =
      "hi " + ChatTextHelper::textToImgHtml(local, std::int64_t(30), std::int64_t(20)) +
      ChatTextHelper::textToImgHtml(remote, std::int64_t(40), std::int64_t(30)) +
      ChatTextHelper::textToImgHtml(local, std::int64_t(0), std::int64_t(0)) +
      ChatTextHelper::textToHtml(
          EmotionUtil::getEmotionMessageByPkgShortcut("zx", smile->shortcut)) +
      QChar(RichEditorMarkers::imageStartFlag) + "x";
  dispatch(platform::pages::makeAction(ListBubbleAction::reEditRevoke, revoked));
  const QString obj(QChar(0xFFFC));
  const QString expected =
      "keep hi " + obj + obj + obj + QChar(RichEditorMarkers::imageStartFlag) + "x";
  ASSERT_TRUE(waitFor([&] { return QuillUtil::getExclueEndReturnString(*c) == expected; }))
      << QuillUtil::getExclueEndReturnString(*c).toStdString();
  const std::pair<int, EditorObjectKind> kinds[] = {
      {8, EditorObjectKind::image}, {9, EditorObjectKind::image}, {10, EditorObjectKind::emoticon}};
  for (const auto& [at, kind] : kinds) {
    EditorObject o;
    ASSERT_TRUE(c->objectAt(at, &o)) << at;
    EXPECT_EQ(o.kind, kind) << at;
  }
  // The pictures are the editor's own: keyed by path and size, the server's by its cached copy.
  const auto cached = ImageCacheManager::defaultManager().cachedFile(remote);
  ASSERT_TRUE(cached);
  EXPECT_EQ(CacheData::pasteImageCache[QuillUtil::imageKey(local, 30, 20)], local);
  EXPECT_EQ(CacheData::pasteImageCache[QuillUtil::imageKey(*cached, 40, 30)], *cached);
  EXPECT_EQ(CacheData::pasteImageCache.size(), 2u);
  // The caret at the end; nothing was sent.
  EXPECT_EQ(c->baseOffset(), c->plainLength() - 1);
  EXPECT_TRUE(frames().empty());
}

TEST_F(ComposerSendTest, AFileShowsProgressAndAResendKeepsOneRowWithANewFileId) {
  const QVariantMap file = fileToSend("report", "195.3 KB", QByteArray(200000, 'r'));
  const QString path = file.value("filePath").toString();
  refuseUploads(true);
  dispatch(PcBottomEditorComponentActionCreator::sendFile(file));
  ASSERT_TRUE(waitFor([&] { return !updated.empty() && updated.back()->status == 0; }));
  ASSERT_EQ(shownNew.size(), 1u);
  const std::string id = shownNew[0].msgid.value();
  const auto firstBody = nlohmann::json::parse(shownNew[0].content.value());
  EXPECT_EQ(firstBody["HttpUrl"], path.toStdString());
  EXPECT_EQ(message(id)["status"], 0);
  EXPECT_TRUE(frames().empty());
  refuseUploads(false);
  updated.clear();
  dispatch(PcBottomEditorComponentActionCreator::resendFile(file, QString::fromStdString(id)));
  ASSERT_TRUE(waitFor([&] { return frames().size() == 1; }));
  EXPECT_EQ(frames()[0]["inner"].value("messageId", ""), id);
  EXPECT_EQ(rows("select msgid from IM_Message where msgid = ?", {id}).size(), 1u);
  const auto ext = nlohmann::json::parse(message(id)["extend_info"].get<std::string>());
  EXPECT_NE(ext["FILEID"], firstBody["FILEID"]);
  EXPECT_TRUE(ext["HttpUrl"].get<std::string>().rfind("http", 0) == 0) << ext.dump();
  EXPECT_EQ(ext["LocalFilePath"], path.toStdString());
  bool progressed = false;
  for (const auto& r : updated)
    progressed = progressed || r->progress > 0;
  EXPECT_TRUE(progressed);
}

// A file row stays "sending" through a login's sweep while its upload runs;
// once the upload has failed, or succeeded and the message is handed on,
// nothing spares it any more.
TEST_F(ComposerSendTest, ARunningUploadIsSparedByTheLoginSweepUntilItEnds) {
  const QVariantMap file = fileToSend("slides.pdf", "3.9 KB", QByteArray(4000, 's'));
  const auto sweep = [] {
    platform::async::testing::wait(LoginCompleteManager::updateMessageState());
  };
  for (const char* p : {"/file/v3/upload/img", "/file/v4/upload/file.belmo"})
    rest().route(p, {{"mode", "hang"}});
  const std::size_t before = uploads();
  dispatch(PcBottomEditorComponentActionCreator::sendFile(file));
  ASSERT_TRUE(waitFor([&] { return !shownNew.empty() && uploads() > before; }));
  const std::string id = shownNew[0].msgid.value();
  EXPECT_TRUE(UploadingMessages::contains(QString::fromStdString(id)));
  sweep();
  EXPECT_EQ(message(id)["status"], 1) << "spared while its upload runs";

  // The transfer is cut off, as a logout's reset of the network client does:
  // the upload fails.
  DioManager::instance().closeDio();
  ASSERT_TRUE(waitFor([&] { return !updated.empty() && updated.back()->status == 0; }));
  EXPECT_FALSE(UploadingMessages::contains(QString::fromStdString(id)));
  EXPECT_EQ(message(id)["status"], 0);

  // Sent again and uploaded: handed to the message manager, which holds it
  // from then on; the upload spares nothing.
  rest().clearRoutes();
  dispatch(PcBottomEditorComponentActionCreator::resendFile(file, QString::fromStdString(id)));
  ASSERT_TRUE(waitFor([&] { return frames().size() == 1; }));
  EXPECT_FALSE(UploadingMessages::contains(QString::fromStdString(id)));
  EXPECT_TRUE(UploadingMessages::ids().isEmpty());
}

TEST_F(ComposerSendTest, CodeIsSentAsItsBodyAndEmptyCodeIsRefused) {
  dispatch(PcBottomEditorComponentActionCreator::sendSourceCode(""));
  dispatch(PcBottomEditorComponentActionCreator::sendSourceCode("  \n"));
  ASSERT_TRUE(waitFor([&] { return frames().size() == 1; }));
  ASSERT_EQ(shownNew.size(), 1u);
  EXPECT_EQ(shownNew[0].type, 64);
  EXPECT_EQ(nlohmann::json::parse(shownNew[0].content.value()), nlohmann::json({{"Code", "  \n"}}));
  EXPECT_EQ(shownNew[0].extendInfo, shownNew[0].content);
}

TEST_F(ComposerSendTest, ALongTextGoesOutAsATextFile) {
  const QString text(15361, QLatin1Char('z'));
  dispatch(PcBottomEditorComponentActionCreator::textToFileSend(text));
  ASSERT_TRUE(waitFor([&] { return frames().size() == 1; }));
  ASSERT_EQ(shownNew.size(), 1u);
  EXPECT_EQ(shownNew[0].type, 5);
  const auto body = nlohmann::json::parse(shownNew[0].content.value());
  const std::string name = body["FileName"];
  EXPECT_EQ(name.substr(name.size() - 5), ".text");
  QFile f(QString::fromStdString(body["LocalFilePath"].get<std::string>()));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll().size(), 15361);
}

// The @-member list of a group opened in the composer: its members come from
// the signed-in user's store.
class ComposerMemberListTest : public ComposerSendTest {
 protected:
  static constexpr const char* kG1 = "g1@conference.zorvi.local";
  static constexpr const char* kG2 = "g2@conference.zorvi.local";

  void SetUp() override {
    ComposerSendTest::SetUp();
    if (HasFatalFailure())
      return;
    exec(
        "insert or replace into IM_User (userid, xmppid, name, search_index, headsrc) values "
        "('demo', 'demo@zorvi.local', 'Demo', 'demo', null), "
        "('ann', 'ann@zorvi.local', 'Ann', 'an', 'https://a/ann.png'), "
        "('bob', 'bob@zorvi.local', 'Bob', 'bb', null), "
        "('cy', 'cy@zorvi.local', 'Cy', 'cy', null), "
        "('dee', 'dee@zorvi.local', 'Dee', 'dd', null), "
        "('eve', 'eve@zorvi.local', 'Eve', 'ev', null)");
    // Stored out of their order: members (2), the owner (0), an administrator (1).
    exec(
        "insert into IM_Group_Member (groupid, memberid, affiliation) values "
        "(?, 'bob@zorvi.local', '2'), (?, 'cy@zorvi.local', '0'), (?, 'dee@zorvi.local', '2'), "
        "(?, 'ann@zorvi.local', '1'), (?, 'demo@zorvi.local', '2'), (?, 'eve@zorvi.local', '2')",
        {kG1, kG1, kG1, kG1, kG1, kG2});
    widget->resize(600, 300);
    widget->show();
    QApplication::setActiveWindow(widget.get());
    editor()->setFocus();
    QApplication::processEvents();
  }
  QWidget* editor() { return widget->findChild<PcBottomEditorView*>()->editor(); }
  // The members the composer holds for the open conversation, by id.
  std::vector<std::string> held() {
    std::vector<std::string> out;
    if (const auto m = st().groupMembers)
      for (const GroupMember& g : *m)
        out.push_back(g.memberId.value_or(""));
    return out;
  }
  // Lets the store finish what it was asked before (it answers in order).
  void settleStore() { rows("select 1"); }
  // Types "@" at the end and lets one tick of the list run.
  std::vector<std::string> listAfterAt() {
    QTest::keyClicks(editor(), "@");
    clock.advance(PcBottomEditorComponent::kAtListTickMs);
    std::vector<std::string> out;
    for (const GroupMember& m : st().atList)
      out.push_back(m.name.value_or(""));
    return out;
  }
};

TEST_F(ComposerMemberListTest, AGroupOffersItsStoredMembersByLevelAndOnlyItsOwn) {
  EXPECT_EQ(st().groupMembers, nullptr);  // a one-to-one chat has none
  open(kG1, 1);
  ASSERT_TRUE(waitFor([&] { return st().groupMembers != nullptr; }));
  // The owner, the administrator, then the members in the table's order;
  // oneself is held but never offered.
  EXPECT_EQ(held(),
            (std::vector<std::string>{"cy@zorvi.local", "ann@zorvi.local", "bob@zorvi.local",
                                      "dee@zorvi.local", "demo@zorvi.local"}));
  EXPECT_EQ(listAfterAt(), (std::vector<std::string>{"all", "Cy", "Ann", "Bob", "Dee"}));
  EXPECT_EQ(st().atList[2].headsrc.value_or(""), "https://a/ann.png");
  QTest::keyClicks(editor(), "b");  // by the search text
  clock.advance(PcBottomEditorComponent::kAtListTickMs);
  ASSERT_EQ(st().atList.size(), 1u);
  EXPECT_EQ(st().atList[0].name.value_or(""), "Bob");
  QTest::keyClick(editor(), Qt::Key_Escape);
  ASSERT_TRUE(st().atList.empty());

  // The next group: the first one's members are gone at once, before the
  // store has answered.
  open(kG2, 1);
  for (const std::string& id : held())
    EXPECT_EQ(id, "eve@zorvi.local");
  ASSERT_TRUE(waitFor([&] { return st().groupMembers != nullptr; }));
  EXPECT_EQ(held(), std::vector<std::string>{"eve@zorvi.local"});
  EXPECT_EQ(listAfterAt(), (std::vector<std::string>{"all", "Eve"}));
  QTest::keyClick(editor(), Qt::Key_Escape);

  // A one-to-one chat: no members and no list.
  open("bob@zorvi.local", 0);
  EXPECT_EQ(st().groupMembers, nullptr);
  EXPECT_TRUE(listAfterAt().empty());
  EXPECT_FALSE(PcBottomEditorComponent::atListTimerActive());
}

TEST_F(ComposerMemberListTest, ALoadThatEndsAfterTheNextSwitchIsDropped) {
  // Both loads are under way at once; the first group's ends after the
  // second group is open.
  open(kG1, 1);
  open(kG2, 1);
  ASSERT_TRUE(waitFor([&] { return st().groupMembers != nullptr; }));
  settleStore();
  QApplication::processEvents();
  EXPECT_EQ(held(), std::vector<std::string>{"eve@zorvi.local"});
  // And a one-to-one chat opened while a group's load runs keeps none.
  open(kG1, 1);
  open("bob@zorvi.local", 0);
  settleStore();
  QApplication::processEvents();
  EXPECT_EQ(st().groupMembers, nullptr);
}

TEST_F(ComposerMemberListTest, MembersFetchedForTheOpenGroupAreReadAgain) {
  const char* kG3 = "g3@conference.zorvi.local";
  open(kG3, 1);
  ASSERT_TRUE(waitFor([&] { return st().groupMembers != nullptr; }));
  EXPECT_TRUE(held().empty());  // nothing stored yet
  // The server's list arrived and was stored: the open group's members are
  // read again; another group's update changes nothing.
  exec(
      "insert into IM_Group_Member (groupid, memberid, affiliation) values (?, "
      "'ann@zorvi.local', '0'), (?, 'bob@zorvi.local', '2')",
      {kG3, kG3});
  EventBus::instance().commit(QStringLiteral("group_members_id_update"),
                              QVariantMap{{QStringLiteral("groupId"), QString::fromLatin1(kG1)}});
  settleStore();
  QApplication::processEvents();
  EXPECT_TRUE(held().empty());
  EventBus::instance().commit(QStringLiteral("group_members_id_update"),
                              QVariantMap{{QStringLiteral("groupId"), QString::fromLatin1(kG3)}});
  ASSERT_TRUE(waitFor([&] { return held().size() == 2u; }));
  EXPECT_EQ(held(), (std::vector<std::string>{"ann@zorvi.local", "bob@zorvi.local"}));
}

// Paste: the clipboard plug-in's entries into the editor, files sent at once.
class ComposerPasteTest : public ComposerSendTest {
 protected:
  platform::navigator::Navigator nav;
  void SetUp() override {
    ComposerSendTest::SetUp();
    nav.resize(800, 600);
    nav.setRouteFactory(
        [](const platform::navigator::RouteSettings& s) -> QWidget* { return new QLabel(s.name); });
    platform::async::spawn(nav.replaceAll("home"));
    nav.show();
    platform::navigator::setRootNavigator(&nav);
  }
  void TearDown() override {
    platform::navigator::setRootNavigator(nullptr);
    ComposerSendTest::TearDown();
  }
  void paste(const QVariantList& entries) {
    dispatch(PcBottomEditorComponentActionCreator::onPasteImageFromClipboard(entries));
  }
  QString editorText() { return QuillUtil::getExclueEndReturnString(*st().quillController); }
  int objects() {
    EditorObject o;
    int n = 0;
    const auto c = st().quillController;
    for (int i = 0; i < c->plainLength(); ++i)
      n += c->objectAt(i, &o) ? 1 : 0;
    return n;
  }
};

TEST_F(ComposerPasteTest, AScreenshotAsImageDataBecomesAFileNamedByItsHash) {
  QImage img(64, 48, QImage::Format_RGB32);
  img.fill(Qt::blue);
  QByteArray png;
  {
    QBuffer b(&png);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
  }
  const QString data = QString::fromLatin1(png.toBase64());
  const QString file = FileUtil::getTempImageFilePath() + "/" +
                       QCryptographicHash::hash(data.toUtf8(), QCryptographicHash::Md5).toHex() +
                       ".jpg";
  paste({QVariantMap{{"type", "image"}, {"value", data}}});
  ASSERT_TRUE(QFileInfo(file).isFile());
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), png);
  EXPECT_EQ(objects(), 1);
  paste({QVariantMap{{"type", "image"}, {"value", data}}});
  EXPECT_EQ(objects(), 2);
  EXPECT_EQ(st().quillController->baseOffset(), 2);
}

TEST_F(ComposerPasteTest, ACopiedPictureGoesInAndAnyOtherFileIsSentAtOnce) {
  const QString png = picture("copied.png", 10, 10);
  const QString pdf = testing_support::q(dir.file("paper.pdf"));
  {
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("%PDF-1.4 not much");
  }
  paste({QVariantMap{{"type", "filePath"}, {"value", "file://" + png}},
         QVariantMap{{"type", "filePath"}, {"value", pdf}}});
  EXPECT_EQ(objects(), 1);
  ASSERT_TRUE(waitFor([&] { return frames().size() == 1; }));
  ASSERT_EQ(shownNew.size(), 1u);
  EXPECT_EQ(shownNew[0].type, 5);
  EXPECT_EQ(nlohmann::json::parse(shownNew[0].content.value())["FileName"], "paper.pdf");
}

TEST_F(ComposerPasteTest, TextIsLiteralWithUnixLineBreaksAndBadEntriesAreSkipped) {
  testing_support::wait(EmotionUtil::getDefaultEmotion());
  const auto emoticon = [](const char* shortcut) {
    return QChar(RichEditorMarkers::emotionStartFlag) + QString("zx") +
           QChar(RichEditorMarkers::emotionSeparator) + shortcut +
           QChar(RichEditorMarkers::emotionEndFlag);
  };
  // An unknown short-cut stays as its characters; a known one is an emoticon.
  const QString marker = emoticon("[没有]");
  paste({QVariantMap{{"type", "text"}, {"value", "a\r\n\r\nb\r\nc\rd"}},
         QVariantMap{{"type", "unicode_text"}, {"value", marker + emoticon("[微笑]")}},
         QVariantMap{{"type", "text"}}, QVariantMap{{"value", "no type"}},
         QVariantMap{{"type", "html"}, {"value", "<b>x</b>"}}, QVariant(5),
         QVariantMap{{"type", "filePath"}, {"value", "/nowhere/at/all"}},
         QVariantMap{{"type", "image"}, {"value", "not base64 of a picture"}}});
  EXPECT_EQ(editorText(), "a\nb\ncd" + marker + QChar(0xFFFC));
  EXPECT_EQ(objects(), 1);
  // Over a selection: replaced, the caret after the pasted text.
  st().quillController->setSelection(0, 4);
  paste({QVariantMap{{"type", "text"}, {"value", "XY"}}});
  EXPECT_EQ(editorText(), "XYcd" + marker + QChar(0xFFFC));
  EXPECT_EQ(st().quillController->baseOffset(), 2);
}

TEST_F(ComposerPasteTest, ATooLongTextIsOfferedAsAFileAndAFolderIsRefused) {
  paste({QVariantMap{{"type", "text"}, {"value", QString(15361, 'w')}}});
  EXPECT_EQ(editorText(), "");
  QPushButton* ok = nullptr;
  ASSERT_TRUE(waitFor([&] {
    for (auto* d : nav.findChildren<QWidget*>("tooLongDialog"))
      for (auto* b : d->findChildren<QPushButton*>())
        if (b->text() == S::current().common_ok())
          ok = b;
    return ok != nullptr;
  }));
  ok->click();
  ASSERT_TRUE(waitFor([&] { return frames().size() == 1; }));
  EXPECT_EQ(shownNew.at(0).type, 5);
  // Exactly the longest text goes in as text.
  paste({QVariantMap{{"type", "text"}, {"value", QString(15360, 'w')}}});
  EXPECT_EQ(editorText().size(), 15360);
  QDir().mkpath(testing_support::q(dir.file("folder")));
  paste({QVariantMap{{"type", "filePath"}, {"value", testing_support::q(dir.file("folder"))}}});
  QStringList toasts;
  for (QWidget* t : ToastUtils::visibleToasts())
    toasts << ToastUtils::textOf(t);
  EXPECT_TRUE(toasts.contains("不支持复制文件夹")) << toasts.join("|").toStdString();
}

}  // namespace
