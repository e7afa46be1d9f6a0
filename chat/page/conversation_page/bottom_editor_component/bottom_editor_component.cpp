#include "page/conversation_page/bottom_editor_component/bottom_editor_component.h"

#include "generated/l10n.h"
#include "main/app_navigator.h"
#include "manager/draft_storage_manager.h"
#include "manager/im_database_manager.h"
#include "manager/im_file_net_manager.h"
#include "manager/im_message_manager.h"
#include "manager/outgoing_rows.h"
#include "models/extend_message_entity.h"
#include "models/result/group_member.h"
#include "models/zorvi_base_info.h"
#include "module/message_list/message_action_effects.h"
#include "module/message_list/message_list_state.h"
#include "provider/chat_convert.h"
#include "tools/file_util.h"
#include "utils/chat_text_helper.h"
#include "utils/emotion/emotion_util.h"
#include "utils/event_bus.h"
#include "utils/local_file_policy.h"
#include "utils/log.h"
#include "utils/message_util.h"
#include "utils/storage_util.h"
#include "utils/toast_utils.h"
#include "widgets/load_image.h"

#include "platform/async/clock.h"
#include "platform/async/spawn.h"

#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextBlock>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

using platform::pages::Action;
using platform::pages::makeAction;
using BeState = BottomEditorComponentState;
using BeCtx = platform::pages::Context<BeState>;
namespace BEA = BottomEditorComponentAction;

// ---- the text controller ----

void BottomEditorTextController::attach(QPlainTextEdit* edit) {
  edit_ = edit;
  if (edit && !detached_.isEmpty()) {
    programChange = true;
    edit->setPlainText(detached_);
    programChange = false;
  }
}

QString BottomEditorTextController::text() const {
  return edit_ ? edit_->toPlainText() : detached_;
}

void BottomEditorTextController::setText(const QString& text) {
  detached_ = text;
  if (!edit_)
    return;
  programChange = true;
  edit_->setPlainText(text);
  programChange = false;
  setCursor(static_cast<int>(text.size()));
}

int BottomEditorTextController::selectionStart() const {
  return edit_ ? edit_->textCursor().selectionStart() : -1;
}

int BottomEditorTextController::selectionEnd() const {
  return edit_ ? edit_->textCursor().selectionEnd() : -1;
}

void BottomEditorTextController::replace(int start, int end, const QString& text) {
  if (!edit_) {
    detached_.replace(start, end - start, text);
    return;
  }
  QTextCursor c(edit_->document());
  c.setPosition(start);
  c.setPosition(end, QTextCursor::KeepAnchor);
  programChange = true;
  c.insertText(text);
  programChange = false;
}

void BottomEditorTextController::setCursor(int position) {
  if (!edit_)
    return;
  QTextCursor c = edit_->textCursor();
  c.setPosition(std::clamp(position, 0, static_cast<int>(edit_->toPlainText().size())));
  edit_->setTextCursor(c);
}

void BottomEditorTextController::requestFocus() {
  if (edit_)
    edit_->setFocus(Qt::OtherFocusReason);
}

// ---- creators ----

namespace BottomEditorComponentActionCreator {
Action addListState(BottomEditState mode) {
  return makeAction(BEA::addListState, mode);
}
Action editContentChanged(const QString& text) {
  return makeAction(BEA::editContentChanged, text);
}
Action updateKeyboardHeight(double height) {
  return makeAction(BEA::updateKeyboardHeight, height);
}
Action updateLastContent(const QString& text) {
  return makeAction(BEA::updateLastContent, text);
}
Action updateRefContent(const QString& text) {
  return makeAction(BEA::updateRefContent, text);
}
Action updateRefShowContent(const QString& text) {
  return makeAction(BEA::updateRefShowContent, text);
}
Action onSubmitted(const QVariantMap& payload) {
  return makeAction(BEA::onSubmitted, payload);
}
Action sendImage(const QVariantMap& request) {
  return makeAction(BEA::sendImage, request);
}
Action sendFile(const QVariantMap& request) {
  return makeAction(BEA::sendFile, request);
}
Action sendTextMessage(const QString& text) {
  return makeAction(BEA::shareTextMessage, text);
}
Action reEditRevoke(const QString& text) {
  return makeAction(BEA::reEditRevoke, text);
}
}  // namespace BottomEditorComponentActionCreator

namespace BEC = BottomEditorComponentActionCreator;

// ---- rules ----

BottomEditState BottomEditorComponent::nextMode(Control control, BottomEditState current) {
  using M = BottomEditState;
  switch (control) {
    case Control::panelButton:
      if (current == M::options)
        return M::keyboard;
      return current == M::emotion ? M::hide : M::options;
    case Control::plusButton:
      return current == M::options ? M::keyboard : M::options;
    case Control::emoticonButton:
      return current == M::emotion ? M::keyboard : M::emotion;
    case Control::input:
      return M::keyboard;
  }
  return current;
}

int BottomEditorComponent::panelHeight(const BottomEditorComponentState& s) {
  if (s.bottomEditState == BottomEditState::hide)
    return s.bottomHeightInset;
  return static_cast<int>(s.keyBoardHeight);
}

namespace {

std::string beStd(const QString& s) {
  return s.toStdString();
}

std::int64_t beChatType(const BeState& s) {
  return s.conversation ? s.conversation->chatType.value_or(0) : 0;
}

QString beConvId(const BeState& s) {
  return s.conversation ? s.conversation->id : QString();
}

ZVMessageModel beNewMessage(const BeState& s) {
  const QString self = ZorviBaseInfo::_instance().getFullJid();
  return MessageUtil::generateMessage(beChatType(s), self, beConvId(s), self);
}

// The common road of a typed text and a big emoticon: a pending @ block
// turns it into a mention message.
void beSendText(const BeCtx& ctx, const QString& text, bool isBigEmotion) {
  const BeState s = ctx.state();
  ZVMessageModel m = beNewMessage(s);
  m.content = beStd(text);
  m.type = isBigEmotion ? ZVMessageModel::kSticker : ZVMessageModel::kText;
  if (auto h = AtManager::instance().getAtInfoHandler(beConvId(s))) {
    const auto blocks = h->getAtBlocks();
    if (!blocks.empty()) {
      nlohmann::json data = nlohmann::json::array();
      for (const auto& [jid, t] : blocks)
        data.push_back({{"jid", beStd(jid)}, {"text", beStd(t)}});
      m.type = ZVMessageModel::kTextWithMentions;
      m.backupInfo = nlohmann::json::array({{{"type", 10001}, {"data", data}}}).dump();
      h->reset();
    }
  }
  ctx.dispatch(MessageListActions::onGetNewMessage(m));
  platform::async::spawn(ImMessageManager::sendMessage(m));
}

void beOnSubmitted(const BeCtx& ctx) {
  const BeState s = ctx.state();
  const QString converted = ChatTextHelper::textToHtml(s.editContent);
  beSendText(ctx, s.refContent.isEmpty() ? converted : s.refContent + converted, false);
  ctx.dispatch(BEC::updateRefContent(QString()));
  ctx.dispatch(BEC::updateRefShowContent(QString()));
  ctx.dispatch(BEC::updateLastContent(QString()));
}

void beInsertSmall(const BeState& s, const QString& code) {
  auto& tc = *s.textController;
  const QString text = tc.text();
  const int cursor = tc.selectionStart();
  if (cursor >= 0 && cursor <= text.size()) {
    tc.setText(text.left(cursor) + code + text.mid(cursor));
    tc.setCursor(cursor + static_cast<int>(code.size()));
  } else {
    tc.setText(text + code);
  }
}

// A favourite picture, measured from its file, goes out as a picture (an
// address without upload).
QCoro::Task<void> beSendFavourite(BeCtx ctx, QString address) {
  const QString file = co_await ImageCacheManager::defaultManager().localFileOf(address);
  const QSize size = file.isEmpty() ? QSize() : QImageReader(file).size();
  if (!ctx.isAlive())
    co_return;
  if (!size.isValid() || size.isEmpty()) {
    Log::w(QStringLiteral("收藏表情图片读取失败 ") + address);
    co_return;
  }
  const BeState s = ctx.state();
  ctx.dispatch(BEC::sendImage({{"filePath", address},
                               {"fileWidth", size.width()},
                               {"fileHeight", size.height()},
                               {"to", beConvId(s)},
                               {"chatType", QVariant::fromValue(beChatType(s))}}));
}

void beOnEmoticonClick(const BeCtx& ctx, const EmotionTap& tap) {
  if (!tap.emotionEntity)
    return;
  const BeState s = ctx.state();
  const QString code =
      EmotionUtil::getEmotionMessageByPkgShortcut(tap.pkgId, tap.emotionEntity->shortcut);
  if (tap.type == QLatin1String("big_emotion_click")) {
    beSendText(ctx, ChatTextHelper::textToHtml(code), true);
  } else if (tap.type == QLatin1String("small_emotion_click")) {
    beInsertSmall(s, code);
  } else if (tap.type == QLatin1String("favor_emotion_click")) {
    const QString address = tap.emotionEntity->fileFixed.isEmpty() ? tap.emotionEntity->fileOrg
                                                                   : tap.emotionEntity->fileFixed;
    if (!address.isEmpty())
      platform::async::spawn(beSendFavourite(ctx, address));
  }
}

void beShareText(const BeCtx& ctx, const QString& text) {
  if (text.isEmpty())
    return;
  ZVMessageModel m = beNewMessage(ctx.state());
  m.content = beStd(text);
  m.type = ZVMessageModel::kText;
  ctx.dispatch(MessageListActions::onGetNewMessage(m));
  platform::async::spawn(ImMessageManager::sendMessage(m));
}

void beShareUrl(const BeCtx& ctx, const ExtendMessageEntity& card) {
  ZVMessageModel m = beNewMessage(ctx.state());
  m.content = card.linkurl.value_or("");
  m.type = ZVMessageModel::kExtendCard;
  m.extendInfo = card.toJson().dump();
  ctx.dispatch(MessageListActions::onGetNewMessage(m));
  platform::async::spawn(ImMessageManager::sendMessage(m));
}

void beReEditRevoke(const BeCtx& ctx, const QString& revoked) {
  const BeState s = ctx.state();
  const QString text = s.textController->text() + revoked;
  s.textController->setText(text);
  ctx.dispatch(BEC::updateLastContent(text));
  ctx.dispatch(BEC::addListState(BottomEditState::keyboard));
  s.textController->requestFocus();
  s.textController->setCursor(static_cast<int>(text.size()));
}

QCoro::Task<void> beUpdateRow(BeCtx ctx, ZVMessageModel m, std::optional<double> progress) {
  return OutgoingRows::updateRow(
      std::move(m), progress, [ctx] { return ctx.isAlive(); },
      [ctx](Action a) { ctx.dispatch(a); });
}

QCoro::Task<void> beMarkFailed(BeCtx ctx, ZVMessageModel m) {
  return OutgoingRows::markFailed(
      std::move(m), [ctx] { return ctx.isAlive(); }, [ctx](Action a) { ctx.dispatch(a); });
}

QString beExtension(const QString& path) {
  const QString suffix = QFileInfo(path).suffix();
  return suffix.isEmpty() ? QString() : QStringLiteral(".") + suffix;
}

QString beUploadRecord(const nlohmann::json& data) {
  return QString::fromStdString(nlohmann::json::array({{{"type", 10002}, {"data", data}}}).dump());
}

using BeMark = std::shared_ptr<UploadingMessages::Mark>;

// What a finished upload leads to: the message goes out, stays as it is
// (an upload that gave no address), or a further upload has taken it over.
enum class BeUploaded { send, stop, handedOn };
// The log line of a failed upload from its error code and message.
using BeFailureLog = std::function<QString(int code, const QString& message)>;

// Writes the model and its session row and shows it in the list.
QCoro::Task<void> beWriteAndShow(BeCtx ctx, std::shared_ptr<ZVMessageModel> m) {
  co_await IMDbManager::instance().insertChatMessage(*m, false);
  co_await IMDbManager::instance().insertSessionList(*m);
  ctx.dispatch(MessageListActions::onGetNewMessage(*m));
  ctx.dispatch(MessageListActions::scrollToBottom(16));
}

// Uploads `path` for the message `m` and hands the address to `onUploaded`,
// which finishes the model; a failure stores it failed. With `progress` the
// row follows the bytes sent.
void beUpload(const BeCtx& ctx,
              std::shared_ptr<ZVMessageModel> m,
              BeMark mark,
              const QString& path,
              const QString& extension,
              std::function<BeUploaded(const QString& url)> onUploaded,
              const BeFailureLog& failureLog,
              bool progress) {
  const auto onFailure = [ctx, m, mark, failureLog](int code, const QString& message) {
    Log::w(failureLog(code, message));
    mark->release();
    platform::async::spawn(beMarkFailed(ctx, *m));
  };
  ProgressCallback onProgress;
  if (progress)
    onProgress = [ctx, m](std::int64_t sent, std::int64_t total) {
      if (total > 0)
        platform::async::spawn(beUpdateRow(ctx, *m, double(sent) * 100.0 / double(total)));
    };
  try {
    FileNetManager::uploadFile(
        path, extension,
        [ctx, m, mark, onUploaded](const QString& url) {
          const BeUploaded next = onUploaded(url);
          if (next == BeUploaded::handedOn)
            return;
          if (next == BeUploaded::stop) {
            mark->release();
            return;
          }
          platform::async::spawn([m, mark]() -> QCoro::Task<void> {
            co_await ImMessageManager::sendMessage(*m);
            mark->release();
          });
          platform::async::spawn(beUpdateRow(ctx, *m, std::nullopt));
        },
        onFailure, onProgress);
  } catch (const std::exception& e) {
    onFailure(-1, QString::fromUtf8(e.what()));
  }
}

// Writes the model, shows it, then uploads `path` with the row following the
// upload's progress.
QCoro::Task<void> beUploadAndSend(BeCtx ctx,
                                  std::shared_ptr<ZVMessageModel> m,
                                  QString path,
                                  QString extension,
                                  std::function<BeUploaded(const QString& url)> onUploaded,
                                  BeFailureLog failureLog) {
  const BeMark mark = UploadingMessages::hold(QString::fromStdString(m->msgid.value_or("")));
  co_await beWriteAndShow(ctx, m);
  beUpload(ctx, m, mark, path, extension, std::move(onUploaded), failureLog, true);
}

// The request map as the data of an upload record: numbers stay numbers.
nlohmann::json beRequestData(const QVariantMap& request) {
  nlohmann::json data = nlohmann::json::object();
  for (auto it = request.begin(); it != request.end(); ++it) {
    const QVariant& v = it.value();
    switch (v.typeId()) {
      case QMetaType::Int:
      case QMetaType::LongLong:
      case QMetaType::UInt:
      case QMetaType::ULongLong:
        data[beStd(it.key())] = v.toLongLong();
        break;
      default:
        data[beStd(it.key())] = beStd(v.toString());
    }
  }
  return data;
}

void beSendImage(const BeCtx& ctx, const QVariantMap& request, const QString& msgId) {
  const QString path = request.value(QStringLiteral("filePath")).toString();
  const auto width = request.value(QStringLiteral("fileWidth")).toLongLong();
  const auto height = request.value(QStringLiteral("fileHeight")).toLongLong();
  auto m = std::make_shared<ZVMessageModel>(beNewMessage(ctx.state()));
  if (!msgId.isEmpty())
    m->msgid = beStd(msgId);
  m->type = ZVMessageModel::kImage;
  m->content = beStd(ChatTextHelper::textToImgHtml(path, width, height));
  if (path.startsWith(QLatin1String("http"))) {
    platform::async::spawn(ImMessageManager::sendMessage(*m));
    ctx.dispatch(MessageListActions::onGetNewMessage(*m));
    return;
  }
  m->backupInfo =
      beStd(beUploadRecord({{"localPath", beStd(path)}, {"width", width}, {"height", height}}));
  platform::async::spawn(beUploadAndSend(
      ctx, m, path, beExtension(path),
      [m, path, width, height](const QString& url) {
        if (url.isEmpty()) {
          Log::w(QStringLiteral("上传图片异常 filePath:") + path + QStringLiteral(" ,  fileUrl:"));
          return BeUploaded::stop;
        }
        Log::d(QStringLiteral("上传图片成功 filePath:") + path + QStringLiteral(" , fileUrl:") +
               url);
        m->content = beStd(ChatTextHelper::textToImgHtml(url, width, height));
        return BeUploaded::send;
      },
      [path](int code, const QString& message) {
        return QStringLiteral("上传图片异常 filePath:") + path +
               QStringLiteral(" ,  errorCode:%1 , errorMsg:%2").arg(code).arg(message);
      }));
}

void beSendFile(const BeCtx& ctx, const QVariantMap& request, const QString& msgId) {
  const QString path = request.value(QStringLiteral("filePath")).toString();
  nlohmann::json record{{"FILEID", beStd(QUuid::createUuid().toString(QUuid::Id128))},
                        {"FILEMD5", beStd(request.value(QStringLiteral("fileMd5")).toString())},
                        {"FileName", beStd(request.value(QStringLiteral("fileName")).toString())},
                        {"FileSize", beStd(request.value(QStringLiteral("fileSize")).toString())},
                        {"HttpUrl", beStd(path)},
                        {"LocalFilePath", beStd(path)}};
  auto m = std::make_shared<ZVMessageModel>(beNewMessage(ctx.state()));
  if (!msgId.isEmpty())
    m->msgid = beStd(msgId);
  m->type = ZVMessageModel::kFile;
  m->content = record.dump();
  m->extendInfo = record.dump();
  m->backupInfo = beStd(beUploadRecord(beRequestData(request)));
  platform::async::spawn(beUploadAndSend(
      ctx, m, path, beExtension(path),
      [m, record](const QString& url) mutable {
        record["HttpUrl"] = beStd(url);
        m->extendInfo = record.dump();
        return BeUploaded::send;
      },
      [](int code, const QString& message) {
        return QStringLiteral("发送文件失败 errorCode : %1 , errorMsg:%2").arg(code).arg(message);
      }));
}

// An uploaded part of a video (`what`: the picture or the video) puts its
// address under `key` of the record; false, with a warning, without one.
bool beVideoAddress(ZVMessageModel& m,
                    nlohmann::json& record,
                    const char* key,
                    const QString& what,
                    const QString& url) {
  if (url.isEmpty()) {
    Log::w(QStringLiteral("发送视频，上传") + what + QStringLiteral("异常 fileUrl:") + url);
    return false;
  }
  Log::d(QStringLiteral("发送视频，上传") + what + QStringLiteral("成功 fileUrl:") + url);
  record[key] = beStd(url);
  m.extendInfo = record.dump();
  return true;
}

// The video itself, once the thumbnail (if any) is up: its address goes into
// the record and the message goes out.
void beSendVideoFile(const BeCtx& ctx,
                     const std::shared_ptr<ZVMessageModel>& m,
                     const BeMark& mark,
                     const QString& path,
                     std::shared_ptr<nlohmann::json> record) {
  beUpload(
      ctx, m, mark, path, beExtension(path),
      [m, record](const QString& url) {
        return beVideoAddress(*m, *record, "FileUrl", QStringLiteral("视频"), url)
                   ? BeUploaded::send
                   : BeUploaded::stop;
      },
      [path](int code, const QString& message) {
        return QStringLiteral("发送视频，上传视频异常 filePath:") + path +
               QStringLiteral(" ,  errorCode:%1 , errorMsg:%2").arg(code).arg(message);
      },
      true);
}

QCoro::Task<void> beSendVideo(BeCtx ctx, QVariantMap request, QString msgId) {
  const QString path = request.value(QStringLiteral("filePath")).toString();
  QString thumb = request.value(QStringLiteral("thumbFilePath")).toString();
  if (path.isEmpty() || !QFileInfo(path).isFile()) {
    ToastUtils::show(QStringLiteral("视频不存在，发送失败"));
    co_return;
  }
  if (thumb.isEmpty()) {
    try {
      thumb = FileUtil::getVideoFirstFrame(path).value_or(QString());
    } catch (const std::exception& e) {
      // Sent without a thumbnail.
      Log::w(QStringLiteral("发送视频，读取首帧失败 ") + path + QStringLiteral(" ") +
             QString::fromUtf8(e.what()));
      thumb.clear();
    }
  }
  auto record = std::make_shared<nlohmann::json>(nlohmann::json{
      {"FileName", beStd(QFileInfo(path).fileName())},
      {"Width", std::to_string(request.value(QStringLiteral("fileWidth")).toLongLong())},
      {"Height", std::to_string(request.value(QStringLiteral("fileHeight")).toLongLong())},
      {"Duration", std::to_string(request.value(QStringLiteral("duration")).toLongLong())},
      {"FileSize", beStd(request.value(QStringLiteral("size")).toString())},
      {"FileUrl", beStd(path)},
      {"LocalVideoOutPath", beStd(path)}});
  if (!thumb.isEmpty())
    (*record)["ThumbUrl"] = beStd(thumb);
  auto m = std::make_shared<ZVMessageModel>(beNewMessage(ctx.state()));
  // A resend keeps its id (and so its one row) on both roads.
  if (!msgId.isEmpty())
    m->msgid = beStd(msgId);
  m->type = ZVMessageModel::kVideo;
  m->content = beStd(S::current().common_message_not_supported());
  m->extendInfo = record->dump();
  nlohmann::json data = beRequestData(request);
  if (thumb.isEmpty())
    data["localVideoPath"] = beStd(path);
  m->backupInfo = beStd(beUploadRecord(data));
  const BeMark mark = UploadingMessages::hold(QString::fromStdString(m->msgid.value_or("")));
  co_await beWriteAndShow(ctx, m);
  if (thumb.isEmpty()) {
    beSendVideoFile(ctx, m, mark, path, record);
    co_return;
  }
  beUpload(
      ctx, m, mark, thumb, QString(),
      [ctx, m, mark, path, record](const QString& url) {
        if (!beVideoAddress(*m, *record, "ThumbUrl", QStringLiteral("图片"), url))
          return BeUploaded::stop;
        beSendVideoFile(ctx, m, mark, path, record);
        return BeUploaded::handedOn;
      },
      [thumb](int code, const QString& message) {
        return QStringLiteral("发送视频，上传图片异常 filePath:") + thumb +
               QStringLiteral(" ,  errorCode:%1 , errorMsg:%2").arg(code).arg(message);
      },
      false);
}

// A resend's local path counts only when the client may use it: inside its
// own folders, or named by the stored message's own upload record. The
// request then carries the resolved path. A rejected resend shows its row
// failed again (the list showed it sending).
QCoro::Task<void> beResend(BeCtx ctx, QString kind, QVariantMap request, QString msgId) {
  std::int64_t direction = 0;
  std::string backup;
  std::optional<ZVMessageModel> stored;
  if (!msgId.isEmpty()) {
    stored = co_await IMDbManager::instance().queryMessageById(beStd(msgId));
    if (stored) {
      direction = stored->direction.value_or(0);
      backup = stored->backupInfo.value_or("");
    }
  }
  if (!ctx.isAlive())
    co_return;
  const QString path = request.value(QStringLiteral("filePath")).toString();
  const bool address = kind == QLatin1String("image") && path.startsWith(QLatin1String("http"));
  if (!address) {
    const std::optional<QString> usable =
        path.isEmpty() ? std::nullopt : LocalFilePolicy::usableLocalFile(path, direction, backup);
    if (!usable) {
      Log::w(QStringLiteral("重发 本地文件不可用 ") + path + QStringLiteral(" msgId:") + msgId);
      if (stored)
        co_await beMarkFailed(ctx, *stored);
      co_return;
    }
    request.insert(QStringLiteral("filePath"), *usable);
  }
  const QString thumb = request.value(QStringLiteral("thumbFilePath")).toString();
  if (!thumb.isEmpty()) {
    // A thumbnail that does not count is made again from the video.
    const std::optional<QString> usable =
        LocalFilePolicy::usableLocalFile(thumb, direction, backup);
    if (usable)
      request.insert(QStringLiteral("thumbFilePath"), *usable);
    else
      request.remove(QStringLiteral("thumbFilePath"));
  }
  if (kind == QLatin1String("image"))
    beSendImage(ctx, request, msgId);
  else if (kind == QLatin1String("file"))
    beSendFile(ctx, request, msgId);
  else
    co_await beSendVideo(ctx, request, msgId);
}

// The list's resend of a failed text or picture (the action it dispatches on
// every page): a picture of a local file goes through resendImage, one of an
// address is sent again as it is, a text goes out unchanged under its id.
void beResendRow(const BeCtx& ctx, const DialoguePtr& row) {
  if (!row)
    return;
  const QString id = QString::fromStdString(row->msgid.value_or(""));
  const QString content = QString::fromStdString(row->content.value_or(""));
  if (row->type.value_or(0) == ZVMessageModel::kImage) {
    QVariantMap image;
    const auto list = nlohmann::json::parse(row->backupInfo.value_or(""), nullptr, false);
    if (list.is_array())
      for (const auto& block : list)
        if (block.is_object() && block.value("type", nlohmann::json()) == 10002 &&
            block.contains("data") && block["data"].is_object() &&
            block["data"].value("localPath", nlohmann::json()).is_string()) {
          const auto& data = block["data"];
          image = {{"filePath", QString::fromStdString(data["localPath"].get<std::string>())},
                   {"fileWidth", qint64(data.value("width", nlohmann::json(0)).is_number_integer()
                                            ? data["width"].get<std::int64_t>()
                                            : 0)},
                   {"fileHeight", qint64(data.value("height", nlohmann::json(0)).is_number_integer()
                                             ? data["height"].get<std::int64_t>()
                                             : 0)}};
          break;
        }
    if (image.isEmpty())
      for (const TextPart& part : ChatTextHelper::analysis(content))
        if (part.type() == QLatin1String("image")) {
          image = {{"filePath", part.value()},
                   {"fileWidth", part.value(QStringLiteral("width")).toLongLong()},
                   {"fileHeight", part.value(QStringLiteral("height")).toLongLong()}};
          break;
        }
    if (!image.isEmpty()) {
      ctx.dispatch(makeAction(BEA::resendImage, QVariantMap{{"imageParam", image}, {"msgId", id}}));
      return;
    }
  }
  if (content.isEmpty())
    return;
  MessageActionEffects::sendAgainAsItIs(*row, [ctx](const Action& a) { ctx.dispatch(a); });
}

// The quote of a row: the full text put before the next sent text, and the
// short form shown above the input.
void beQuote(const BeCtx& ctx, const DialoguePtr& row) {
  if (!row)
    return;
  const QString content = QString::fromStdString(row->content.value_or(""));
  const TextParts parts = ChatTextHelper::analysis(content);
  if (parts.empty())
    return;
  QString summary;
  for (const TextPart& p : parts) {
    const QString type = p.type();
    if (type == QLatin1String("image"))
      summary += QStringLiteral("[图片]");
    else if (type == QLatin1String("emoticon"))
      summary += QStringLiteral("[表情]");
    else if (type == QLatin1String("url"))
      summary += QStringLiteral("[链接]");
    else
      summary += p.value(QStringLiteral("value"));
  }
  const QString name = QString::fromStdString(row->name.value_or(""));
  const QString separator = QStringLiteral(" \n - - - - - - - - - - - - - - - \n");
  ctx.dispatch(BEC::updateRefContent(QStringLiteral("「") + name + QStringLiteral(": ") + content +
                                     separator));
  ctx.dispatch(BEC::updateRefShowContent(QStringLiteral("「") + name + QStringLiteral(": ") +
                                         summary + QStringLiteral("」")));
  platform::async::spawn([ctx]() -> QCoro::Task<void> {
    co_await platform::async::sleepFor(150);
    if (!ctx.isAlive())
      co_return;
    ctx.state().textController->requestFocus();
    ctx.dispatch(BEC::addListState(BottomEditState::keyboard));
  });
}

void beLongPressAt(const BeCtx& ctx, const DialoguePtr& row) {
  if (!row)
    return;
  ctx.state().textController->requestFocus();
  const QString member = QString::fromStdString(row->mFrom.value_or(""));
  const QString name = QString::fromStdString(row->name.value_or(""));
  platform::async::spawn([ctx, member, name]() -> QCoro::Task<void> {
    co_await platform::async::sleepFor(200);
    if (!ctx.isAlive())
      co_return;
    const BeState s = ctx.state();
    if (auto h = AtManager::instance().getAtInfoHandler(beConvId(s)))
      h->insertAitMemberInner(member, name, s.textController->selectionStart(),
                              s.textController->selectionEnd(), true);
    ctx.dispatch(BEC::addListState(BottomEditState::keyboard));
  });
}

// "@" typed in a group: the member picker; the picked member goes into the text.
QCoro::Task<void> beOpenMemberPicker(BeCtx ctx) {
  const QString groupId = beConvId(ctx.state());
  const QVariantMap args{{QStringLiteral("groupId"), groupId}};
  const QVariant picked =
      co_await AppNavigator::pushNamed(QStringLiteral("page/groupAtPage"), args);
  if (!ctx.isAlive() || !picked.canConvert<GroupMember>())
    co_return;
  const GroupMember member = picked.value<GroupMember>();
  if (auto h = AtManager::instance().getAtInfoHandler(groupId))
    h->onActivityResult(QString::fromStdString(member.memberId.value_or("")),
                        QString::fromStdString(member.name.value_or("")));
}

void beApplyDraft(const BeCtx& ctx) {
  const BeState s = ctx.state();
  const QString id = beConvId(s);
  const std::optional<DraftInfo> draft = DraftStorageManager::instance().getDraftContent(id);
  s.textController->setText(draft ? draft->text : QString());
  ctx.dispatch(BEC::updateRefContent(draft ? draft->refContent : QString()));
  ctx.dispatch(BEC::updateLastContent(s.textController->text()));
  const QString show = draft ? draft->refShowContent : QString();
  if (show != s.refShowContent)
    ctx.dispatch(BEC::updateRefShowContent(show));
  DraftStorageManager::instance().saveDraftContent(std::nullopt, id);
}

void beHandleDraft(const BeState& s) {
  const QString text = s.textController->text();
  if (text.isEmpty() && s.refContent.isEmpty())
    return;
  if (beConvId(s).isEmpty())
    return;
  DraftInfo d;
  d.text = text;
  d.refContent = s.refContent;
  d.refShowContent = s.refShowContent;
  DraftStorageManager::instance().saveDraftContent(d, beConvId(s));
  EventBus::instance().commit(QStringLiteral("update_session"), QString());
}

const char* const kBeEvents[] = {"set_keyboard_height", "set_keyboard_dialogue_state",
                                 "quote_message", "long_press_at"};

void beInit(const BeCtx& ctx) {
  const BeState s = ctx.state();
  auto registered = std::make_shared<std::vector<std::pair<QString, std::uint64_t>>>();
  for (const char* name : kBeEvents) {
    const QString n = QString::fromLatin1(name);
    registered->emplace_back(
        n, EventBus::instance().addEvent(
               n, [ctx](const QString& event, const std::any& payload, const std::any&) {
                 if (!ctx.isAlive())
                   return;
                 if (event == QLatin1String("set_keyboard_height")) {
                   if (const double* h = std::any_cast<double>(&payload)) {
                     ctx.dispatch(BEC::updateKeyboardHeight(*h));
                     ctx.dispatch(MessageListActions::scrollToBottom(16));
                   }
                 } else if (event == QLatin1String("set_keyboard_dialogue_state")) {
                   const auto* mode = std::any_cast<BottomEditState>(&payload);
                   if (mode && *mode != ctx.state().bottomEditState) {
                     ctx.dispatch(BEC::addListState(*mode));
                     ctx.dispatch(MessageListActions::scrollToBottom(16));
                   }
                 } else if (const auto* row = std::any_cast<DialoguePtr>(&payload)) {
                   if (event == QLatin1String("quote_message"))
                     beQuote(ctx, *row);
                   else
                     beLongPressAt(ctx, *row);
                 }
               }));
  }
  *s.eventCallback = *registered;
  beApplyDraft(ctx);
  AtManager::instance().intAtInfoHander(
      s.textController.get(), s.conversation.get(), [tc = s.textController] { tc->requestFocus(); },
      [ctx](Action a) { ctx.dispatch(std::move(a)); });
}

void beDispose(const BeCtx& ctx) {
  const BeState s = ctx.state();
  if (s.eventCallback) {
    for (const auto& [name, handle] : *s.eventCallback)
      EventBus::instance().removeEvent(name, handle);
    s.eventCallback->clear();
  }
  beHandleDraft(s);
}

// ---- the tool panel ----

class DialogueToolListView : public platform::pages::View<DialogueToolListState> {
 public:
  std::function<void()> onAlbum, onFile;
  void build() override {
    setObjectName(QStringLiteral("dialogueToolList"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 12, 0, 0);
    auto* row = new QHBoxLayout();
    const auto entry = [this, row](const char* name, const QString& label, const char* action) {
      auto* b = new QToolButton(this);
      b->setObjectName(QString::fromLatin1(name));
      b->setText(label);
      b->setFixedSize(75, 100);
      b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
      connect(b, &QToolButton::clicked, this, [this, action] { dispatch(makeAction(action)); });
      row->addWidget(b);
    };
    entry("toolAlbum", QStringLiteral("相册"), "DialogueToolListAction.openImagePicker");
    entry("toolCamera", QStringLiteral("拍照"), "DialogueToolListAction.openCameraPicker");
    entry("toolFile", QStringLiteral("文件"), "DialogueToolListAction.openFilePicker");
    column->addLayout(row);
    column->addStretch(1);
  }
  void render(const DialogueToolListState&) override {}
};

// ---- the view ----

class BottomEditorView : public platform::pages::View<BeState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("bottomEditor"));
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    quoteBar_ = new QWidget(this);
    quoteBar_->setObjectName(QStringLiteral("bottomEditorQuoteBar"));
    auto* qrow = new QHBoxLayout(quoteBar_);
    qrow->setContentsMargins(12, 4, 12, 4);
    quoteText_ = new QLabel(quoteBar_);
    quoteText_->setObjectName(QStringLiteral("bottomEditorQuoteText"));
    auto* close = new QToolButton(quoteBar_);
    close->setObjectName(QStringLiteral("bottomEditorQuoteClose"));
    close->setText(QStringLiteral("×"));
    connect(close, &QToolButton::clicked, this, [this] {
      dispatch(BEC::updateRefContent(QString()));
      dispatch(BEC::updateRefShowContent(QString()));
    });
    qrow->addWidget(quoteText_, 1);
    qrow->addWidget(close);
    column->addWidget(quoteBar_);

    auto* row = new QHBoxLayout();
    row->setContentsMargins(6, 4, 6, 4);
    panelButton_ = button("bottomEditorPanelButton", QStringLiteral("≡"));
    input_ = new QPlainTextEdit(this);
    input_->setObjectName(QStringLiteral("bottomEditorInput"));
    input_->setPlaceholderText(QStringLiteral("请输入"));
    QFont f = input_->font();
    f.setPixelSize(16);
    input_->setFont(f);
    fitInput();
    input_->viewport()->installEventFilter(this);
    input_->installEventFilter(this);
    emoticonButton_ = button("bottomEditorEmoticonButton", QStringLiteral("☺"));
    plusButton_ = button("bottomEditorPlusButton", QStringLiteral("+"));
    sendButton_ = new QPushButton(S::current().send(), this);
    sendButton_->setObjectName(QStringLiteral("bottomEditorSendButton"));
    row->addWidget(panelButton_);
    row->addWidget(input_, 1);
    row->addWidget(emoticonButton_);
    row->addWidget(plusButton_);
    row->addWidget(sendButton_);
    column->addLayout(row);

    panel_ = new QStackedWidget(this);
    panel_->setObjectName(QStringLiteral("bottomEditorPanel"));
    panel_->addWidget(new QWidget(panel_));
    panel_->addWidget(new QWidget(panel_));
    panel_->addWidget(slot("ToolList") ? slot("ToolList") : new QWidget(panel_));
    panel_->addWidget(slot("Emotion") ? slot("Emotion") : new QWidget(panel_));
    column->addWidget(panel_);

    context().state().textController->attach(input_);
    connect(input_, &QPlainTextEdit::textChanged, this, [this] {
      fitInput();
      textChanged();
    });
    connect(panelButton_, &QToolButton::clicked, this,
            [this] { moveTo(BottomEditorComponent::Control::panelButton); });
    connect(plusButton_, &QToolButton::clicked, this,
            [this] { moveTo(BottomEditorComponent::Control::plusButton); });
    connect(emoticonButton_, &QToolButton::clicked, this,
            [this] { moveTo(BottomEditorComponent::Control::emoticonButton); });
    connect(sendButton_, &QPushButton::clicked, this, [this] { submit(false); });
  }

  void render(const BeState& s) override {
    quoteBar_->setVisible(!s.refShowContent.isEmpty());
    quoteText_->setText(
        quoteText_->fontMetrics().elidedText(s.refShowContent, Qt::ElideRight, width() - 60));
    const bool emotion = s.bottomEditState == BottomEditState::emotion;
    emoticonButton_->setText(emotion ? QStringLiteral("⌨") : QStringLiteral("☺"));
    // Read-only while the emoticon panel shows, with the cursor still there
    // (an emoticon lands at it).
    input_->setTextInteractionFlags(emotion
                                        ? Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse
                                        : Qt::TextEditorInteraction);
    plusButton_->setVisible(s.editContent.isEmpty());
    sendButton_->setVisible(!s.editContent.isEmpty());
    panel_->setCurrentIndex(static_cast<int>(s.bottomEditState));
    panel_->setFixedHeight(BottomEditorComponent::panelHeight(s));
  }

  // The send button (`completed` false) or the input's completion.
  void submit(bool completed) {
    const BeState s = context().state();
    QString checked = s.editContent;
    if (completed) {
      checked = input_->toPlainText();
      input_->setFocus();
      checked = checked.trimmed();
      Log::d(QStringLiteral("文本输入完成") + checked);
    }
    if (checked.isEmpty()) {
      ToastUtils::show(QStringLiteral("文本不能为空"));
      return;
    }
    if (checked.size() > BottomEditorComponent::kMaxTextLength) {
      ToastUtils::show(QStringLiteral("文本过大，请使用pc端发送"));
      return;
    }
    dispatch(BEC::onSubmitted({{"textString", checked},
                               {"to", beConvId(s)},
                               {"chatType", QVariant::fromValue(beChatType(s))}}));
    s.textController->setText(QString());
    input_->setFocus();
  }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    // Ctrl+Enter completes the editing (the soft keyboard's completion key).
    if (o == input_ && e->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(e);
      if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
          (key->modifiers() & Qt::ControlModifier)) {
        submit(true);
        return true;
      }
    }
    if (o == input_->viewport() && e->type() == QEvent::MouseButtonPress &&
        context().state().bottomEditState != BottomEditState::keyboard)
      dispatch(BEC::addListState(BottomEditState::keyboard));
    return QWidget::eventFilter(o, e);
  }

 private:
  QToolButton* button(const char* name, const QString& text) {
    auto* b = new QToolButton(this);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(text);
    b->setFixedSize(36, 36);
    return b;
  }

  // The row grows with the lines of the text, from 36 to 100 high.
  void fitInput() {
    const int lines = std::max(1, input_->document()->lineCount());
    const int h = lines * input_->fontMetrics().lineSpacing() + 14;
    input_->setFixedHeight(std::clamp(h, 36, 100));
  }

  void moveTo(BottomEditorComponent::Control control) {
    const BottomEditState current = context().state().bottomEditState;
    const BottomEditState next = BottomEditorComponent::nextMode(control, current);
    if (next == BottomEditState::keyboard)
      input_->setFocus(Qt::OtherFocusReason);
    else if (!(control == BottomEditorComponent::Control::emoticonButton &&
               current == BottomEditState::keyboard))
      setFocus(Qt::OtherFocusReason);
    dispatch(BEC::addListState(next));
    dispatch(MessageListActions::scrollToBottom(
        control == BottomEditorComponent::Control::emoticonButton ? 0 : 16));
  }

  void textChanged() {
    const BeState s = context().state();
    const QString text = input_->toPlainText();
    dispatch(BEC::editContentChanged(text));
    if (s.textController->programChange)
      return;
    if (beChatType(s) == 1)
      if (auto h = AtManager::instance().getAtInfoHandler(beConvId(s))) {
        const QTextCursor c = input_->textCursor();
        h->textChanged({c.selectionStart(), c.selectionEnd()}, text, s.lastContent);
      }
    dispatch(BEC::updateLastContent(text));
  }

  QWidget* quoteBar_ = nullptr;
  QLabel* quoteText_ = nullptr;
  QToolButton* panelButton_ = nullptr;
  QPlainTextEdit* input_ = nullptr;
  QToolButton* emoticonButton_ = nullptr;
  QToolButton* plusButton_ = nullptr;
  QPushButton* sendButton_ = nullptr;
  QStackedWidget* panel_ = nullptr;
};

// The emoticon panel inside the composer reports its taps to the composer
// that holds it.
void beEmotionTapped(QWidget* panel, const EmotionTap& tap) {
  for (QWidget* w = panel; w; w = w->parentWidget())
    if (auto* editor = dynamic_cast<BottomEditorView*>(w)) {
      editor->dispatch(makeAction(BEA::onEmoticonClick, tap));
      return;
    }
}

QCoro::Task<void> beOpenFilePicker(platform::pages::Context<DialogueToolListState> ctx) {
  const std::optional<ZVFile> file = FileUtil::selectFile();
  Log::d(QStringLiteral("文件名称: ") + (file ? file->name : QString()));
  Log::d(QStringLiteral("文件大小: ") + (file ? QString::number(file->size) : QString()));
  Log::d(QStringLiteral("文件MD5: ") + (file ? file->md5 : QString()));
  if (!file || file->size == 0) {
    ToastUtils::show(QStringLiteral("无效的空文件"));
    co_return;
  }
  if (file->size > MessageShareActions::kMaxFileBytes) {
    ToastUtils::show(QStringLiteral("文件太大，超出先限制，请使用PC端发送"));
    co_return;
  }
  ctx.dispatch(BEC::sendFile({{"fileSize", FileUtil::getFormatFileSize(file->size)},
                              {"filePath", file->path},
                              {"fileName", file->name},
                              {"fileMd5", file->md5}}));
}

// The album: a picked picture goes out through sendImage.
void beOpenImagePicker(const platform::pages::Context<DialogueToolListState>& ctx) {
  const std::optional<ZVFile> file = FileUtil::selectImage();
  if (!file)
    return;
  const QImage image(file->path);
  if (image.isNull()) {
    ToastUtils::show(QStringLiteral("无效的图片"));
    return;
  }
  ctx.dispatch(BEC::sendImage(
      {{"filePath", file->path}, {"fileWidth", image.width()}, {"fileHeight", image.height()}}));
}

std::shared_ptr<const platform::pages::Component<DialogueToolListState>> toolListComponent() {
  auto c = std::make_shared<platform::pages::Component<DialogueToolListState>>();
  c->reducers.on("DialogueToolListAction.action",
                 [](const DialogueToolListState& s, const Action&) { return s; });
  c->effects
      .on("DialogueToolListAction.openFilePicker",
          [](const Action&, const platform::pages::Context<DialogueToolListState>& ctx) {
            return beOpenFilePicker(ctx);
          })
      .on("DialogueToolListAction.openImagePicker",
          [](const Action&, const platform::pages::Context<DialogueToolListState>& ctx) {
            beOpenImagePicker(ctx);
          })
      .on("DialogueToolListAction.openCameraPicker",
          [](const Action&, const platform::pages::Context<DialogueToolListState>&) {
            // No camera on this desktop (the camera capture answers none).
            Log::w(QStringLiteral("拍照: 此设备没有相机"));
            ToastUtils::show(QStringLiteral("暂不支持"));
          });
  c->view = platform::pages::viewOf<DialogueToolListState, DialogueToolListView>();
  return c;
}

template <class T>
void beSet(platform::pages::ReducerTable<BeState>& r, const char* type, T BeState::*field) {
  r.on(type, [field](const BeState& s, const Action& a) {
    BeState n = s.clone();
    n.*field = a.hasPayload() ? a.as<T>() : T{};
    return n;
  });
}

}  // namespace

platform::pages::Connector<BeState, EmotionManagerState> EmotionManagerComponentConnector() {
  return {[](const BeState& s) { return *s.emotionState; },
          [](BeState& s, const EmotionManagerState& e) { *s.emotionState = e; }};
}

platform::pages::Connector<BeState, DialogueToolListState> DialogueToolListConnector() {
  return {[](const BeState& s) { return *s.toolListState; },
          [](BeState& s, const DialogueToolListState& t) { *s.toolListState = t; }};
}

std::shared_ptr<const platform::pages::Component<BeState>> BottomEditorComponent::create() {
  auto c = std::make_shared<platform::pages::Component<BeState>>();
  c->reducers.on(BEA::action, [](const BeState& s, const Action&) { return s.clone(); });
  c->reducers.on(BEA::addListState, [](const BeState& s, const Action& a) {
    BeState n = s.clone();
    n.bottomEditState = a.hasPayload() ? a.as<BottomEditState>() : BottomEditState::hide;
    return n;
  });
  beSet(c->reducers, BEA::editContentChanged, &BeState::editContent);
  beSet(c->reducers, BEA::updateLastContent, &BeState::lastContent);
  beSet(c->reducers, BEA::updateRefContent, &BeState::refContent);
  beSet(c->reducers, BEA::updateRefShowContent, &BeState::refShowContent);
  c->reducers.on(BEA::updateKeyboardHeight, [](const BeState& s, const Action& a) {
    BeState n = s.clone();
    n.keyBoardHeight = a.hasPayload() ? a.as<double>() : 0.0;
    n.toolListState->keyBoardHeight = n.keyBoardHeight;
    n.emotionState->height = n.keyBoardHeight;
    return n;
  });
  c->effects.on(platform::pages::Lifecycle::initState,
                [](const Action&, const BeCtx& ctx) { beInit(ctx); });
  c->effects.on(platform::pages::Lifecycle::dispose,
                [](const Action&, const BeCtx& ctx) { beDispose(ctx); });
  c->effects.on(BEA::onSubmitted, [](const Action&, const BeCtx& ctx) { beOnSubmitted(ctx); });
  c->effects.on(BEA::onEmoticonClick, [](const Action& a, const BeCtx& ctx) {
    beOnEmoticonClick(ctx, a.as<EmotionTap>());
  });
  c->effects.on(BEA::shareTextMessage, [](const Action& a, const BeCtx& ctx) {
    beShareText(ctx, a.hasPayload() ? a.as<QString>() : QString());
  });
  c->effects.on(BEA::shareUrlMessage, [](const Action& a, const BeCtx& ctx) {
    beShareUrl(ctx, a.as<ExtendMessageEntity>());
  });
  c->effects.on(BEA::reEditRevoke, [](const Action& a, const BeCtx& ctx) {
    beReEditRevoke(ctx, a.hasPayload() ? a.as<QString>() : QString());
  });
  c->effects.on(BEA::applyDraftContent, [](const Action&, const BeCtx& ctx) { beApplyDraft(ctx); });
  c->effects.on(BEA::deleteEditContent, [](const Action&, const BeCtx&) {});
  c->effects.on(BEA::sendImage, [](const Action& a, const BeCtx& ctx) {
    beSendImage(ctx, a.as<QVariantMap>(), QString());
  });
  // Resends: the request and the message id under the kind's key.
  const std::pair<const char*, const char*> resends[] = {
      {BEA::resendImage, "image"},
      {BEA::resendFile, "file"},
      {BEA::resendVideo, "video"},
      {MessageResendActions::resendFile, "file"}};
  for (const auto& [type, kind] : resends)
    c->effects.on(type, [kind = QString::fromLatin1(kind)](const Action& a, const BeCtx& ctx) {
      const QVariantMap m = a.hasPayload() ? a.as<QVariantMap>() : QVariantMap();
      return beResend(ctx, kind, m.value(kind + QStringLiteral("Param")).toMap(),
                      m.value(QStringLiteral("msgId")).toString());
    });
  c->effects.on(MessageResendActions::rendTextImageMessage,
                [](const Action& a, const BeCtx& ctx) { beResendRow(ctx, a.as<DialoguePtr>()); });
  c->effects.on(BEA::sendFile, [](const Action& a, const BeCtx& ctx) {
    beSendFile(ctx, a.as<QVariantMap>(), QString());
  });

  c->effects.on(BEA::sendVideo, [](const Action& a, const BeCtx& ctx) {
    return beSendVideo(ctx, a.as<QVariantMap>(), QString());
  });

  // A "@" typed in a group opens the member picker.
  c->effects.on(PcBottomEditorComponentAction::startAtListTimer,
                [](const Action&, const BeCtx& ctx) { return beOpenMemberPicker(ctx); });
  c->addSlot<DialogueToolListState>("ToolList", toolListComponent(), DialogueToolListConnector());
  c->addSlot<EmotionManagerState>("Emotion", EmotionManagerComponent::create(beEmotionTapped),
                                  EmotionManagerComponentConnector());
  c->view = platform::pages::viewOf<BeState, BottomEditorView>();
  return c;
}
