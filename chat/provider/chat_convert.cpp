#include "provider/chat_convert.h"

#include "manager/im_database_manager.h"
#include "manager/im_usercard_manager.h"
#include "models/card_model.h"
#include "models/result/json/base/json_fields.h"
#include "models/zv_message_model.h"
#include "tools/file_util.h"
#include "utils/local_file_policy.h"
#include "utils/log.h"

#include "platform/async/spawn.h"

#include <nlohmann/json.hpp>

#include <exception>

namespace {

std::string convTextOf(const std::optional<std::string>& s) {
  return s.value_or(std::string());
}

QString convQtext(const std::optional<std::string>& s) {
  return QString::fromStdString(s.value_or(std::string()));
}

// The start of a long text, never splitting a surrogate pair.
QString convParsedPart(const QString& content) {
  if (content.size() <= ChatConvert::kParsedLength)
    return content;
  qsizetype n = ChatConvert::kParsedLength;
  if (content[n - 1].isHighSurrogate())
    --n;
  return content.left(n);
}

bool convHasText(const std::optional<std::string>& s) {
  return s && !s->empty();
}

struct ConvSender {
  std::optional<CardInfo> card;
  std::string name;
  std::string headsrc;
};

QCoro::Task<ConvSender> convLocalSender(const ZVMessageModel& m) {
  const QString jid = convQtext(m.mFrom);
  ConvSender s;
  s.card = co_await ImUsercardManager::instance().getUserInfoByUserIdFromLocal(jid);
  s.name = s.card && convHasText(s.card->name) ? *s.card->name : convTextOf(m.mFrom);
  s.headsrc = s.card && s.card->headsrc ? *s.card->headsrc : std::string();
  co_return s;
}

// The fields both conversions fill alike.
void convFill(DialogueProvider& row, const ZVMessageModel& m, const ConvSender& sender) {
  row.xmppid = convTextOf(m.xmppid);
  row.msgid = convTextOf(m.msgid);
  row.mFrom = convTextOf(m.mFrom);
  row.content = convTextOf(m.content);
  row.extendInfo = convTextOf(m.extendInfo);
  row.backupInfo = convTextOf(m.backupInfo);
  row.name = sender.name;
  row.headsrc = sender.headsrc;
  row.lastUpdateTime = m.time.value_or(0);
  row.type = m.type;
  row.direction = m.direction.value_or(1);
  row.conversationType = m.conversationType;
  row.status = m.status.value_or(2);
  row.readFlag = m.readFlag.value_or(0);
  row.imageUrl = convTextOf(m.content);
  row.platform = m.platform;
  row.progress = 0.0;
  row.downloadProgress = 0.0;
  row.chatType = 0;
  row.showTime = true;
  row.fromRecordSearch = false;
}

QCoro::Task<void> convWriteBackExtendInfo(std::string msgid, std::string extendInfo) {
  co_await IMDbManager::instance().updateExtendInfoInMessages(std::move(msgid),
                                                              std::move(extendInfo));
}

// The video body; its local copy only where the client may use one, else the
// file of the same name in the download folder, which is then written back.
std::optional<MessageVideoModel> convVideoBody(const ZVMessageModel& m) {
  MessageVideoModel video;
  try {
    video.fromJson(json_fields::decode(*m.extendInfo, "extendInfo"));
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("视频消息内容无法解析 msgid:") + convQtext(m.msgid) +
           QStringLiteral(" ") + QString::fromUtf8(e.what()));
    return std::nullopt;
  }
  video.msgId = m.msgid;
  const std::int64_t direction = m.direction.value_or(1);
  const std::string backup = convTextOf(m.backupInfo);
  if (LocalFilePolicy::usableLocalFile(convQtext(video.localVideoOutPath), direction, backup))
    return video;
  video.localVideoOutPath.reset();
  const QString download = FileUtil::downloadFilePathWithName(convQtext(video.fileName));
  if (LocalFilePolicy::usableLocalFile(download, direction, backup)) {
    video.localVideoOutPath = download.toStdString();
    platform::async::spawn(
        convWriteBackExtendInfo(convTextOf(m.msgid), json_fields::encode(video.toJson())));
  }
  return video;
}

std::optional<MessageFileModel> convFileBody(const ZVMessageModel& m) {
  MessageFileModel file;
  try {
    file.fromJson(json_fields::decode(*m.extendInfo, "extendInfo"));
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("文件消息内容无法解析 msgid:") + convQtext(m.msgid) +
           QStringLiteral(" ") + QString::fromUtf8(e.what()));
    return std::nullopt;
  }
  if (!file.downloadUrl || file.downloadUrl->rfind("https", 0) != 0)
    return std::nullopt;
  file.msgId = m.msgid;
  return file;
}

}  // namespace

platform::pages::Action MessageListComponentActionCreator::updateMessage(
    std::shared_ptr<DialogueProvider> row) {
  return platform::pages::makeAction(MessageListComponentAction::updateMessage, std::move(row));
}

QCoro::Task<std::shared_ptr<DialogueProvider>> ChatConvert::convertToProvider(
    Dispatch dispatch,
    ZVMessageModel m,
    std::optional<TodoStatus> todoStatus) {
  auto row = std::make_shared<DialogueProvider>();
  const QString content = convQtext(m.content);
  const QString parsed = convParsedPart(content);
  row->mixContent = std::make_shared<const TextParts>(ChatTextHelper::analysis(parsed));

  const ConvSender sender = co_await convLocalSender(m);

  const std::int64_t type = m.type.value_or(0);
  const bool hasBody = convHasText(m.extendInfo);
  if (type == ZVMessageModel::kVideo && hasBody) {
    row->videoModel = convVideoBody(m);
  } else if (type == ZVMessageModel::kFile && hasBody) {
    row->fileModel = convFileBody(m);
  } else {
    row->imageModels = DialogueProvider::httpsImageModels(convTextOf(m.content), *row->mixContent);
  }

  if (!todoStatus) {
    std::vector<std::string> ids{convTextOf(m.msgid)};
    const std::vector<TodoStatus> found =
        co_await IMDbManager::instance().batchGetTodoStatus(std::move(ids));
    for (const TodoStatus& s : found) {
      if (s.msgid && s.msgid == m.msgid) {
        todoStatus = s;
        break;
      }
    }
  }
  if (todoStatus && !todoStatus->msgid)
    todoStatus.reset();

  convFill(*row, m, sender);
  row->todoStatus = std::move(todoStatus);

  const bool cardComplete =
      sender.card && convHasText(sender.card->name) && convHasText(sender.card->headsrc);
  if (dispatch && !cardComplete)
    platform::async::spawn(_updateCard(std::move(dispatch), m, row));
  co_return row;
}

QCoro::Task<std::shared_ptr<DialogueProvider>> ChatConvert::convertToProviderInNotification(
    ZVMessageModel m) {
  auto row = std::make_shared<DialogueProvider>();
  row->mixContent =
      std::make_shared<const TextParts>(ChatTextHelper::analysis(convQtext(m.content)));
  const ConvSender sender = co_await convLocalSender(m);
  convFill(*row, m, sender);
  co_return row;
}

QCoro::Task<void> ChatConvert::_updateCard(Dispatch dispatch,
                                           ZVMessageModel m,
                                           std::shared_ptr<DialogueProvider> row) {
  const QString jid = convQtext(m.mFrom);
  const CardInfo card = co_await ImUsercardManager::instance().getUserInfoByUserId(jid, true);
  if (convHasText(card.name))
    row->name = card.name;
  if (convHasText(card.headsrc))
    row->headsrc = card.headsrc;
  dispatch(MessageListComponentActionCreator::updateMessage(row));
}
