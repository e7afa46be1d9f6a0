#include "provider/chat_convert.h"

#include "manager/im_database_manager.h"
#include "manager/im_usercard_manager.h"
#include "models/result/json/base/json_fields.h"
#include "models/zv_message_model.h"
#include "tools/file_util.h"
#include "utils/local_file_policy.h"
#include "utils/log.h"

#include "platform/async/spawn.h"

#include <nlohmann/json.hpp>

#include <exception>

namespace {

std::string textOf(const std::optional<std::string>& s) {
  return s.value_or(std::string());
}

QString qtext(const std::optional<std::string>& s) {
  return QString::fromStdString(s.value_or(std::string()));
}

// The start of a long text, never splitting a surrogate pair.
QString parsedPart(const QString& content) {
  if (content.size() <= ChatConvert::kParsedLength)
    return content;
  qsizetype n = ChatConvert::kParsedLength;
  if (content[n - 1].isHighSurrogate())
    --n;
  return content.left(n);
}

bool hasText(const std::optional<std::string>& s) {
  return s && !s->empty();
}

struct Sender {
  std::optional<CardInfo> card;
  std::string name;
  std::string headsrc;
};

QCoro::Task<Sender> localSender(const ZVMessageModel& m) {
  const QString jid = qtext(m.mFrom);
  Sender s;
  s.card = co_await ImUsercardManager::instance().getUserInfoByUserIdFromLocal(jid);
  s.name = s.card && hasText(s.card->name) ? *s.card->name : textOf(m.mFrom);
  s.headsrc = s.card && s.card->headsrc ? *s.card->headsrc : std::string();
  co_return s;
}

// Step 5 of both conversions.
void fill(DialogueProvider& row, const ZVMessageModel& m, const Sender& sender) {
  row.xmppid = textOf(m.xmppid);
  row.msgid = textOf(m.msgid);
  row.mFrom = textOf(m.mFrom);
  row.content = textOf(m.content);
  row.extendInfo = textOf(m.extendInfo);
  row.backupInfo = textOf(m.backupInfo);
  row.name = sender.name;
  row.headsrc = sender.headsrc;
  row.lastUpdateTime = m.time.value_or(0);
  row.type = m.type;
  row.direction = m.direction.value_or(1);
  row.conversationType = m.conversationType;
  row.status = m.status.value_or(2);
  row.readFlag = m.readFlag.value_or(0);
  row.imageUrl = textOf(m.content);
  row.platform = m.platform;
  row.progress = 0.0;
  row.downloadProgress = 0.0;
  row.chatType = 0;
  row.showTime = true;
  row.fromRecordSearch = false;
}

QCoro::Task<void> writeBackExtendInfo(std::string msgid, std::string extendInfo) {
  co_await IMDbManager::instance().updateExtendInfoInMessages(std::move(msgid),
                                                              std::move(extendInfo));
}

// The video body; its local copy only where the client may use one, else the
// file of the same name in the download folder, which is then written back.
std::optional<MessageVideoModel> videoBody(const ZVMessageModel& m) {
  MessageVideoModel video;
  try {
    video.fromJson(json_fields::decode(*m.extendInfo, "extendInfo"));
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("视频消息内容无法解析 msgid:") + qtext(m.msgid) + QStringLiteral(" ") +
           QString::fromUtf8(e.what()));
    return std::nullopt;
  }
  video.msgId = m.msgid;
  const std::int64_t direction = m.direction.value_or(1);
  const std::string backup = textOf(m.backupInfo);
  if (LocalFilePolicy::usableLocalFile(qtext(video.localVideoOutPath), direction, backup))
    return video;
  video.localVideoOutPath.reset();
  const QString download = FileUtil::downloadFilePathWithName(qtext(video.fileName));
  if (LocalFilePolicy::usableLocalFile(download, direction, backup)) {
    video.localVideoOutPath = download.toStdString();
    platform::async::spawn(
        writeBackExtendInfo(textOf(m.msgid), json_fields::encode(video.toJson())));
  }
  return video;
}

std::optional<MessageFileModel> fileBody(const ZVMessageModel& m) {
  MessageFileModel file;
  try {
    file.fromJson(json_fields::decode(*m.extendInfo, "extendInfo"));
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("文件消息内容无法解析 msgid:") + qtext(m.msgid) + QStringLiteral(" ") +
           QString::fromUtf8(e.what()));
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
  const QString content = qtext(m.content);
  const QString parsed = parsedPart(content);
  row->mixContent = std::make_shared<const TextParts>(ChatTextHelper::analysis(parsed));

  const Sender sender = co_await localSender(m);

  const std::int64_t type = m.type.value_or(0);
  const bool hasBody = hasText(m.extendInfo);
  if (type == ZVMessageModel::kVideo && hasBody) {
    row->videoModel = videoBody(m);
  } else if (type == ZVMessageModel::kFile && hasBody) {
    row->fileModel = fileBody(m);
  } else {
    row->imageModels = DialogueProvider::httpsImageModels(textOf(m.content), *row->mixContent);
  }

  if (!todoStatus) {
    std::vector<std::string> ids{textOf(m.msgid)};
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

  fill(*row, m, sender);
  row->todoStatus = std::move(todoStatus);

  const bool cardComplete =
      sender.card && hasText(sender.card->name) && hasText(sender.card->headsrc);
  if (dispatch && !cardComplete)
    platform::async::spawn(_updateCard(std::move(dispatch), m, row));
  co_return row;
}

QCoro::Task<std::shared_ptr<DialogueProvider>> ChatConvert::convertToProviderInNotification(
    ZVMessageModel m) {
  auto row = std::make_shared<DialogueProvider>();
  row->mixContent = std::make_shared<const TextParts>(ChatTextHelper::analysis(qtext(m.content)));
  const Sender sender = co_await localSender(m);
  fill(*row, m, sender);
  co_return row;
}

QCoro::Task<void> ChatConvert::_updateCard(Dispatch dispatch,
                                           ZVMessageModel m,
                                           std::shared_ptr<DialogueProvider> row) {
  const QString jid = qtext(m.mFrom);
  const CardInfo card = co_await ImUsercardManager::instance().getUserInfoByUserId(jid, true);
  if (hasText(card.name))
    row->name = card.name;
  if (hasText(card.headsrc))
    row->headsrc = card.headsrc;
  dispatch(MessageListComponentActionCreator::updateMessage(row));
}
