#include "page_pc/home_page_pc/pc_bottom_editor_component/pc_bottom_editor_effects.h"

#include "cache/cache_data.h"
#include "manager/im_database_manager.h"
#include "manager/im_file_net_manager.h"
#include "manager/im_message_manager.h"
#include "manager/outgoing_rows.h"
#include "models/conversation.h"
#include "models/zorvi_base_info.h"
#include "module/message_list/list_bubbles.h"
#include "module/message_list/message_list_state.h"
#include "page/conversation_page/bottom_editor_component/emotion_manager_component/emotion_manager_component.h"
#include "page_pc/home_page_pc/pc_bottom_editor_component/quill_controller.h"
#include "page_pc/home_page_pc/pc_bottom_editor_component/quill_util.h"
#include "provider/chat_convert.h"
#include "tools/file_util.h"
#include "utils/chat_text_helper.h"
#include "utils/emotion/emotion_util.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "utils/message_util.h"
#include "utils/rich_editor_markers.h"
#include "utils/toast_utils.h"
#include "views/pop_view_tool.h"
#include "widgets/load_image.h"

#include "platform/navigator/navigator.h"

#include "platform/async/clock.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QScopeGuard>
#include <QTextEdit>
#include <QUuid>

#include <nlohmann/json.hpp>

using platform::pages::Action;
using SendState = PcBottomEditorComponentState;
using SendCtx = PcBottomEditorContext;
using SendCreator = PcBottomEditorComponentActionCreator;
namespace SPBA = PcBottomEditorComponentAction;

namespace {

void sendHistoryStatus(bool withReload) {
  QVariantMap m{{QStringLiteral("isHistoryStatus"), false}, {QStringLiteral("sendMsg"), true}};
  if (withReload)
    m.insert(QStringLiteral("isReload"), false);
  EventBus::instance().commit(QStringLiteral("message_history_status"), QVariant(m));
}

std::string sendStd(const QString& s) {
  return s.toStdString();
}

QString sendQ(const std::string& s) {
  return QString::fromStdString(s);
}

// The list row of the model as it is now, with the upload's progress.
QCoro::Task<void> sendUpdateRow(SendCtx ctx, ZVMessageModel m, std::optional<double> progress) {
  return OutgoingRows::updateRow(
      std::move(m), progress, [ctx] { return ctx.isAlive(); },
      [ctx](Action a) { ctx.dispatch(a); });
}

QCoro::Task<void> sendMarkFailed(SendCtx ctx, ZVMessageModel m) {
  return OutgoingRows::markFailed(
      std::move(m), [ctx] { return ctx.isAlive(); }, [ctx](Action a) { ctx.dispatch(a); });
}

using UploadMark = std::shared_ptr<UploadingMessages::Mark>;

// The message's upload is done: it goes to the message manager, and its mark
// lets go only once the manager holds it, so no login sweep falls between.
QCoro::Task<void> sendUploaded(ZVMessageModel m, UploadMark mark) {
  const auto letGo = qScopeGuard([&mark] { mark->release(); });
  auto sending = ImMessageManager::sendMessage(std::move(m));
  co_await std::move(sending);
}

// A failed upload: the mark lets go and the row is stored failed.
void sendUploadFailed(const SendCtx& ctx, const ZVMessageModel& m, const UploadMark& mark) {
  mark->release();
  platform::async::spawn(sendMarkFailed(ctx, m));
}

QString sendExtension(const QString& path) {
  const QString name = path.section(QLatin1Char('/'), -1);
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? QString() : name.mid(dot);
}

QCoro::Task<void> sendTextMessage(SendCtx ctx,
                                  QString text,
                                  bool isBigEmotion,
                                  std::optional<QString> msgId) {
  const SendState s = ctx.state();
  ZVMessageModel m = PcBottomEditorEffects::newMessage(s);
  if (msgId && !msgId->isEmpty())
    m.msgid = sendStd(*msgId);
  m.content = sendStd(text);
  m.type = isBigEmotion ? ZVMessageModel::kSticker : ZVMessageModel::kText;
  if (s.conversation)
    if (auto h = AtManager::instance().getAtInfoHandler(s.conversation->id)) {
      const auto blocks = h->getAtBlocks();
      if (!blocks.empty()) {
        Json data = Json::array();
        for (const auto& [jid, t] : blocks)
          data.push_back(Json{{"jid", sendStd(jid)}, {"text", sendStd(t)}});
        m.type = ZVMessageModel::kTextWithMentions;
        m.backupInfo = Json::array({Json{{"type", 10001}, {"data", data}}}).dump();
        h->reset();
      }
    }
  ctx.dispatch(MessageListActions::onGetNewMessage(m));
  platform::async::spawn(ImMessageManager::sendMessage(m));
  sendHistoryStatus(true);
  co_return;
}

// One text with local pictures: every picture uploaded (each once), its path
// replaced by its address, and only then the one message sent.
QCoro::Task<void> sendUploadAndSendTextImages(SendCtx ctx,
                                              QString text,
                                              QStringList paths,
                                              std::optional<QString> msgId) {
  const SendState s = ctx.state();
  auto m = std::make_shared<ZVMessageModel>(PcBottomEditorEffects::newMessage(s));
  if (msgId && !msgId->isEmpty())
    m->msgid = sendStd(*msgId);
  m->content = sendStd(text);
  m->type = ZVMessageModel::kText;
  auto localPaths = std::make_shared<Json>(Json::object());
  for (const QString& p : paths)
    (*localPaths)[sendStd(p)] = sendStd(p);
  const auto backup = [localPaths] {
    return Json::array({Json{{"type", 10002}, {"data", {{"localPaths", localPaths->dump()}}}}})
        .dump();
  };
  m->backupInfo = backup();
  // Held from the "sending" row on, until the message is handed on or failed.
  const UploadMark mark = UploadingMessages::hold(sendQ(m->msgid.value_or("")));
  co_await IMDbManager::instance().insertChatMessage(*m, false);
  co_await IMDbManager::instance().insertSessionList(*m);
  ctx.dispatch(MessageListActions::onGetNewMessage(*m));
  auto finalText = std::make_shared<QString>(text);
  auto succeeded = std::make_shared<int>(0);
  auto failed = std::make_shared<bool>(false);
  auto started = std::make_shared<QElapsedTimer>();
  started->start();
  const int total = static_cast<int>(paths.size());
  for (int i = 0; i < total; ++i) {
    const QString path = paths[i];
    const auto onSuccess = [=](const QString& url) {
      if (url.isEmpty()) {
        Log::w(QStringLiteral("图文混排 第%1 张上传图片异常 fileUrl:%2").arg(i).arg(url));
        // Never sent: the row is left to the next login's sweep.
        mark->release();
        return;
      }
      Log::d(QStringLiteral("图文混排 第%1 张上传图片成功 fileUrl:%2:%2").arg(i).arg(url));
      finalText->replace(path, url);
      localPaths->erase(sendStd(path));
      (*localPaths)[sendStd(url)] = sendStd(path);
      m->backupInfo = backup();
      if (++*succeeded != total || *failed)
        return;
      Log::d(QStringLiteral("图文混排 上传图片时间 %1").arg(started->elapsed()));
      m->content = sendStd(*finalText);
      platform::async::spawn(sendUploaded(*m, mark));
      platform::async::spawn(sendUpdateRow(ctx, *m, std::nullopt));
      sendHistoryStatus(false);
    };
    const auto onFailure = [=](int code, const QString& message) {
      Log::d(QStringLiteral("图文混排 第%1 张上传图片异常 errorMsg:%2").arg(i).arg(message));
      Log::w(QStringLiteral("上传图片异常 filePath:%1 ,  errorCode:%2 , errorMsg:%3")
                 .arg(path)
                 .arg(code)
                 .arg(message));
      *failed = true;
      sendUploadFailed(ctx, *m, mark);
    };
    try {
      FileNetManager::uploadFile(
          path, sendExtension(path), onSuccess, onFailure, [](std::int64_t sent, std::int64_t all) {
            Log::f(QStringLiteral("上传图片进度  send:%1 , total::%2").arg(sent).arg(all));
          });
    } catch (const std::exception& e) {
      onFailure(-1, QString::fromUtf8(e.what()));
    }
  }
}

// Text and its local pictures on their way out. `pictures` are the local
// files the text names as picture elements.
void sendTextWithPictures(const SendCtx& ctx,
                          const QString& text,
                          const QStringList& pictures,
                          std::optional<QString> msgId) {
  if (pictures.isEmpty())
    platform::async::spawn(sendTextMessage(ctx, text, false, msgId));
  else
    platform::async::spawn(sendUploadAndSendTextImages(ctx, text, pictures, msgId));
  ctx.dispatch(SendCreator::updateRefContent(QString()));
  ctx.dispatch(SendCreator::updateRefShowContent(QString()));
  ctx.dispatch(SendCreator::updateLastContent(QString()));
}

// The local files behind the picture tokens of the editor's text, each once.
QStringList sendLocalPictures(const QString& tokenText) {
  QStringList out;
  for (const auto& seg : RichEditorMarkers::split(tokenText)) {
    if (seg.kind != RichEditorMarkers::Segment::Kind::Image)
      continue;
    const auto it = CacheData::pasteImageCache.find(seg.text);
    if (it == CacheData::pasteImageCache.end())
      continue;
    const QString path = QString(it->second).remove(QStringLiteral("file://"));
    if (path.isEmpty() || path.startsWith(QLatin1String("http")) || !QFileInfo(path).isFile() ||
        out.contains(path))
      continue;
    out << path;
  }
  return out;
}

void sendOnSubmitted(const SendCtx& ctx, const QVariantMap& payload) {
  const QString tokenText = payload.value(QStringLiteral("textString")).toString();
  QString text = ChatTextHelper::textToHtml(tokenText);
  const SendState s = ctx.state();
  // The quote is markup already and is never searched for local files.
  if (!s.refContent.isEmpty())
    text = s.refContent + text;
  sendTextWithPictures(ctx, text, sendLocalPictures(tokenText), std::nullopt);
}

QCoro::Task<void> sendUploadAndSendImage(SendCtx ctx,
                                         QString path,
                                         int width,
                                         int height,
                                         std::optional<QString> msgId);

// A failed picture of a local file ({"localPath": path} in its record) sent
// again under its id: uploaded first, as at its first send. False when the
// record names no such picture.
bool sendResendLocalPicture(const SendCtx& ctx, const DialogueProvider& row, const Json& backup) {
  if (row.type.value_or(0) != ZVMessageModel::kImage || !backup.is_object())
    return false;
  const auto lp = backup.find("localPath");
  if (lp == backup.end() || !lp->is_string())
    return false;
  const QString path = sendQ(lp->get<std::string>());
  const QString id = sendQ(row.msgid.value_or(""));
  if (path.isEmpty() || !QFileInfo(path).isFile()) {
    // Its local path must not go out in its place; the row shows failed again.
    Log::w(QStringLiteral("重发图片 本地文件不存在 ") + path + QStringLiteral(" msgId:") + id);
    ZVMessageModel m = PcBottomEditorEffects::newMessage(ctx.state());
    m.msgid = row.msgid;
    m.content = row.content;
    m.type = ZVMessageModel::kImage;
    m.backupInfo = backup.dump();
    if (row.lastUpdateTime.value_or(0) > 0)
      m.time = row.lastUpdateTime;
    platform::async::spawn(sendMarkFailed(ctx, std::move(m)));
    return true;
  }
  int width = 0;
  int height = 0;
  for (const TextPart& part : ChatTextHelper::analysis(sendQ(row.content.value_or(""))))
    if (part.type() == QLatin1String("image") && part.value() == path) {
      width = part.value(QStringLiteral("width")).toInt();
      height = part.value(QStringLiteral("height")).toInt();
      break;
    }
  if (width <= 0 || height <= 0) {
    const QSize size = QImageReader(path).size();
    width = size.width();
    height = size.height();
  }
  platform::async::spawn(sendUploadAndSendImage(ctx, path, width, height, id));
  return true;
}

// A failed text sent again under its id: only the pictures its own record of
// local files names are uploaded again.
void sendResendText(const SendCtx& ctx, const DialoguePtr& row) {
  if (!row)
    return;
  const QString content = sendQ(row->content.value_or(""));
  if (content.isEmpty())
    return;
  QStringList pictures;
  const Json backup = Json::parse(row->backupInfo.value_or(""), nullptr, false);
  if (sendResendLocalPicture(ctx, *row, backup))
    return;
  if (backup.is_array())
    for (const Json& block : backup) {
      if (!block.is_object() || block.value("type", Json()) != 10002)
        continue;
      const auto data = block.find("data");
      if (data == block.end() || !data->is_object())
        continue;
      const auto lp = data->find("localPaths");
      if (lp == data->end() || !lp->is_string())
        continue;
      const Json map = Json::parse(lp->get<std::string>(), nullptr, false);
      if (!map.is_object())
        continue;
      for (const auto& [key, value] : map.items()) {
        if (!value.is_string())
          continue;
        const QString path = sendQ(value.get<std::string>());
        // Already uploaded: its address stands in the text instead.
        if (sendQ(key).startsWith(QLatin1String("http")))
          continue;
        if (QFileInfo(path).isFile() && content.contains(path) && !pictures.contains(path))
          pictures << path;
      }
    }
  sendTextWithPictures(ctx, content, pictures, sendQ(row->msgid.value_or("")));
}

QCoro::Task<void> sendSourceCode(SendCtx ctx, QString code) {
  if (code.isEmpty()) {
    ToastUtils::show(QStringLiteral("发送内容不能为空"));
    co_return;
  }
  ZVMessageModel m = PcBottomEditorEffects::newMessage(ctx.state());
  const std::string body = Json{{"Code", sendStd(code)}}.dump();
  m.content = body;
  m.extendInfo = body;
  m.type = ZVMessageModel::kSourceCode;
  co_await IMDbManager::instance().insertChatMessage(m, false);
  co_await IMDbManager::instance().insertSessionList(m);
  ctx.dispatch(MessageListActions::onGetNewMessage(m));
  ctx.dispatch(MessageListActions::scrollToBottom(16));
  platform::async::spawn(ImMessageManager::sendMessage(m));
  if (auto c = ctx.state().quillController)
    c->clear();
}

QCoro::Task<void> sendUploadAndSendFile(SendCtx ctx,
                                        QVariantMap file,
                                        std::optional<QString> msgId) {
  const QString path = file.value(QStringLiteral("filePath")).toString();
  Json body = Json::object();
  body["FILEID"] = sendStd(QUuid::createUuid().toString(QUuid::Id128));
  body["FileName"] = sendStd(file.value(QStringLiteral("fileName")).toString());
  body["FileSize"] = sendStd(file.value(QStringLiteral("fileSize")).toString());
  body["FILEMD5"] = sendStd(file.value(QStringLiteral("fileMd5")).toString());
  body["HttpUrl"] = sendStd(path);
  body["LocalFilePath"] = sendStd(path);
  Json map = Json::object();
  for (const char* k : {"fileSize", "filePath", "fileName", "fileMd5"})
    map[k] = sendStd(file.value(QString::fromLatin1(k)).toString());
  auto m = std::make_shared<ZVMessageModel>(PcBottomEditorEffects::newMessage(ctx.state()));
  if (msgId && !msgId->isEmpty())
    m->msgid = sendStd(*msgId);
  m->content = body.dump();
  m->extendInfo = body.dump();
  m->type = ZVMessageModel::kFile;
  m->backupInfo = Json::array({Json{{"type", 10002}, {"data", map}}}).dump();
  const UploadMark mark = UploadingMessages::hold(sendQ(m->msgid.value_or("")));
  co_await IMDbManager::instance().insertChatMessage(*m, false);
  co_await IMDbManager::instance().insertSessionList(*m);
  ctx.dispatch(MessageListActions::onGetNewMessage(*m));
  ctx.dispatch(MessageListActions::scrollToBottom(16));
  const auto onFailure = [ctx, m, mark](int, const QString&) {
    Log::w(QStringLiteral("发送文件失败"));
    sendUploadFailed(ctx, *m, mark);
  };
  try {
    FileNetManager::uploadFile(
        path, sendExtension(path),
        [ctx, m, body, mark](const QString& url) mutable {
          Log::d(QStringLiteral("发送文件成功 ") + url);
          body["HttpUrl"] = sendStd(url);
          m->extendInfo = body.dump();
          platform::async::spawn(sendUploaded(*m, mark));
          platform::async::spawn(sendUpdateRow(ctx, *m, std::nullopt));
        },
        onFailure,
        [ctx, m](std::int64_t sent, std::int64_t total) {
          if (total <= 0)
            return;
          platform::async::spawn(sendUpdateRow(ctx, *m, double(sent) * 100.0 / double(total)));
          sendHistoryStatus(false);
        });
  } catch (const std::exception& e) {
    onFailure(-1, QString::fromUtf8(e.what()));
  }
}

// A favourite with an address: sent as a picture message at once.
void sendImageMessage(const SendCtx& ctx, const QString& address, int width, int height) {
  ZVMessageModel m = PcBottomEditorEffects::newMessage(ctx.state());
  m.content =
      sendStd(ChatTextHelper::textToImgHtml(address, std::int64_t(width), std::int64_t(height)));
  m.type = ZVMessageModel::kImage;
  platform::async::spawn(ImMessageManager::sendMessage(m));
  ctx.dispatch(MessageListActions::onGetNewMessage(m));
  ctx.dispatch(MessageListActions::scrollToBottom(16));
}

// A favourite that is a local file: uploaded first, then sent with its address
// (a resend keeps its msgid, and so its one row).
QCoro::Task<void> sendUploadAndSendImage(SendCtx ctx,
                                         QString path,
                                         int width,
                                         int height,
                                         std::optional<QString> msgId) {
  auto m = std::make_shared<ZVMessageModel>(PcBottomEditorEffects::newMessage(ctx.state()));
  if (msgId && !msgId->isEmpty())
    m->msgid = sendStd(*msgId);
  m->content =
      sendStd(ChatTextHelper::textToImgHtml(path, std::int64_t(width), std::int64_t(height)));
  m->type = ZVMessageModel::kImage;
  m->backupInfo = Json{{"localPath", sendStd(path)}}.dump();
  const UploadMark mark = UploadingMessages::hold(sendQ(m->msgid.value_or("")));
  co_await IMDbManager::instance().insertChatMessage(*m, false);
  co_await IMDbManager::instance().insertSessionList(*m);
  ctx.dispatch(MessageListActions::onGetNewMessage(*m));
  ctx.dispatch(MessageListActions::scrollToBottom(16));
  const auto onFailure = [ctx, m, mark](int code, const QString& message) {
    Log::w(QStringLiteral("上传图片异常 errorCode:%1 , errorMsg:%2").arg(code).arg(message));
    sendUploadFailed(ctx, *m, mark);
  };
  try {
    FileNetManager::uploadFile(
        path, sendExtension(path),
        [ctx, m, width, height, mark](const QString& url) {
          if (url.isEmpty()) {
            Log::w(QStringLiteral("上传图片异常 fileUrl:") + url);
            // Never sent: the row is left to the next login's sweep.
            mark->release();
            return;
          }
          Log::d(QStringLiteral("上传图片成功 fileUrl:") + url);
          m->content = sendStd(
              ChatTextHelper::textToImgHtml(url, std::int64_t(width), std::int64_t(height)));
          platform::async::spawn(sendUploaded(*m, mark));
          platform::async::spawn(sendUpdateRow(ctx, *m, std::nullopt));
        },
        onFailure,
        [ctx, m](std::int64_t sent, std::int64_t total) {
          if (total > 0)
            platform::async::spawn(sendUpdateRow(ctx, *m, double(sent) * 100.0 / double(total)));
        });
  } catch (const std::exception& e) {
    onFailure(-1, QString::fromUtf8(e.what()));
  }
}

// The favourite's picture, from the image cache when it holds it, else from
// its address; measured by its first frame.
QCoro::Task<void> sendFavourite(SendCtx ctx, QString address) {
  const QString file = co_await ImageCacheManager::defaultManager().localFileOf(address);
  if (!ctx.isAlive())
    co_return;
  const QSize size = file.isEmpty() ? QSize() : QImageReader(file).size();
  if (!size.isValid() || size.isEmpty()) {
    Log::w(QStringLiteral("收藏表情图片读取失败 ") + address);
    co_return;
  }
  if (address.startsWith(QLatin1String("http")))
    sendImageMessage(ctx, address, size.width(), size.height());
  else
    co_await sendUploadAndSendImage(ctx, address, size.width(), size.height(), std::nullopt);
}

// One's own revoked message back in the editor, after what is already there: its pictures as
// image objects (a picture on the server through the image cache), its emoticons as emoticon
// objects, the rest as text.
QCoro::Task<void> sendReEditRevoke(SendCtx ctx, QString text) {
  QString tokens;
  for (const TextPart& part : ChatTextHelper::analysis(text)) {
    const QString type = part.type();
    const QString value = part.value();
    if (type.isEmpty() || value.isEmpty())
      continue;
    if (type == QLatin1String("image")) {
      const qint64 width = part.value(QStringLiteral("width")).toLongLong();
      const qint64 height = part.value(QStringLiteral("height")).toLongLong();
      if (width <= 0 || height <= 0)
        continue;
      QString path = value;
      if (path.startsWith(QLatin1String("http"))) {
        ImageCacheManager& cache = ImageCacheManager::defaultManager();
        if (const auto cached = cache.cachedFile(path)) {
          path = *cached;
        } else {
          auto fetch = cache.getFile(path, nullptr);
          path = co_await std::move(fetch);
          if (!ctx.isAlive())
            co_return;
        }
        if (path.isEmpty()) {
          Log::w(QStringLiteral("重新编辑 图片未取到 ") + value);
          continue;
        }
      }
      const QString key = QuillUtil::imageKey(path, width, height);
      CacheData::pasteImageCache[key] = path;
      tokens +=
          QChar(RichEditorMarkers::imageStartFlag) + key + QChar(RichEditorMarkers::imageEndFlag);
    } else if (type == QLatin1String("emoticon")) {
      const QString pkgId = part.value(QStringLiteral("width"));
      const QString shortcut = value.size() > 2 ? value.mid(1, value.size() - 2) : QString();
      if (!pkgId.isEmpty() && !shortcut.isEmpty())
        tokens += EmotionUtil::getEmotionMessageByPkgShortcut(pkgId, shortcut);
    } else {
      // Typed text never turns into objects.
      tokens += RichEditorMarkers::escape(value);
    }
  }
  const SendState s = ctx.state();
  if (!ctx.isAlive() || !s.quillController)
    co_return;
  QuillController& c = *s.quillController;
  c.beginEdit();
  QuillUtil::insertTokenText(c, c.plainLength() - 1, tokens);
  c.setCursor(c.plainLength() - 1);
  c.endEdit();
  if (c.view())
    c.view()->setFocus(Qt::OtherFocusReason);
}

// Closes the emoticon pop-up when it is the open route (and only then: the
// route under it is the page itself).
void sendDismissPopup(const SendCtx& ctx) {
  QWidget* w = ctx.widget();
  auto* nav = w ? platform::navigator::Navigator::of(w) : nullptr;
  if (nav && nav->currentName() == QLatin1String("popView"))
    PopViewTool::dismissMenu(w);
}

void sendOnEmoticonClick(const SendCtx& ctx, const EmotionTap& tap) {
  sendDismissPopup(ctx);
  const SendState s = ctx.state();
  if (s.quillController && s.quillController->view())
    s.quillController->view()->setFocus(Qt::OtherFocusReason);
  if (!tap.emotionEntity)
    return;
  const QString token =
      EmotionUtil::getEmotionMessageByPkgShortcut(tap.pkgId, tap.emotionEntity->shortcut);
  if (tap.type == QLatin1String("big_emotion_click")) {
    platform::async::spawn(
        sendTextMessage(ctx, ChatTextHelper::textToHtml(token), true, std::nullopt));
  } else if (tap.type == QLatin1String("small_emotion_click")) {
    if (s.quillController)
      QuillUtil::insertContent(*s.quillController, token);
  } else if (tap.type == QLatin1String("favor_emotion_click")) {
    const QString address = tap.emotionEntity->fileFixed.isEmpty() ? tap.emotionEntity->fileOrg
                                                                   : tap.emotionEntity->fileFixed;
    if (!address.isEmpty())
      platform::async::spawn(sendFavourite(ctx, address));
  }
}

}  // namespace

ZVMessageModel PcBottomEditorEffects::newMessage(const SendState& s) {
  const QString self = ZorviBaseInfo::_instance().getFullJid();
  return MessageUtil::generateMessage(s.conversation ? s.conversation->chatType.value_or(0) : 0,
                                      self, s.conversation ? s.conversation->id : QString(), self);
}

QCoro::Task<void> PcBottomEditorEffects::textToFileSend(SendCtx ctx, QString text) {
  if (text.isEmpty())
    co_return;
  const QString name =
      QString::number(QDateTime::currentMSecsSinceEpoch()) + QStringLiteral(".text");
  QString path;
  try {
    path = FileUtil::saveDataToTmpFile(text, name, FileUtil::getTempFilePath());
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("长文本转文件失败 ") + QString::fromUtf8(e.what()));
    co_return;
  }
  QFile f(path);
  QByteArray bytes;
  if (f.open(QIODevice::ReadOnly))
    bytes = f.readAll();
  ctx.dispatch(SendCreator::sendFile(
      {{QStringLiteral("fileSize"), FileUtil::getFormatFileSize(bytes.size())},
       {QStringLiteral("filePath"), path},
       {QStringLiteral("fileName"), name},
       {QStringLiteral("fileMd5"), FileUtil::fileToMd5(path, bytes)}}));
  sendHistoryStatus(false);
}

void PcBottomEditorEffects::addSendEffects(platform::pages::EffectTable<SendState>& effects) {
  effects
      .on(SPBA::onSubmitted,
          [](const Action& a, const SendCtx& ctx) { sendOnSubmitted(ctx, a.as<QVariantMap>()); })
      .on(SPBA::rendTextImageMessage,
          [](const Action& a, const SendCtx& ctx) { sendResendText(ctx, a.as<DialoguePtr>()); })
      .on(SPBA::sendSourceCode,
          [](const Action& a, const SendCtx& ctx) -> QCoro::Task<void> {
            // A payload that is no text is ignored.
            if (const auto* t = std::any_cast<QString>(&a.payload))
              co_await sendSourceCode(ctx, *t);
          })
      .on(SPBA::textToFileSend,
          [](const Action& a, const SendCtx& ctx) {
            return PcBottomEditorEffects::textToFileSend(ctx, a.as<QString>());
          })
      .on(SPBA::sendFile,
          [](const Action& a, const SendCtx& ctx) {
            return sendUploadAndSendFile(ctx, a.as<QVariantMap>(), std::nullopt);
          })
      .on(ListBubbleAction::reEditRevoke,
          [](const Action& a, const SendCtx& ctx) -> QCoro::Task<void> {
            if (const auto* t = std::any_cast<QString>(&a.payload))
              co_await sendReEditRevoke(ctx, *t);
          })
      .on(SPBA::onEmoticonClick,
          [](const Action& a, const SendCtx& ctx) { sendOnEmoticonClick(ctx, a.as<EmotionTap>()); })
      .on(SPBA::resendFile, [](const Action& a, const SendCtx& ctx) {
        const QVariantMap p = a.as<QVariantMap>();
        return sendUploadAndSendFile(ctx, p.value(QStringLiteral("fileParam")).toMap(),
                                     p.value(QStringLiteral("msgId")).toString());
      });
}
