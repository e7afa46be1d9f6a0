#include "page/forward_select_page/combined_forward.h"

#include "common/zorvi_nav_config.h"
#include "manager/im_file_net_manager.h"
#include "manager/im_message_manager.h"
#include "manager/im_usercard_manager.h"
#include "models/card_model.h"
#include "models/result/json/base/json_fields.h"
#include "models/zorvi_base_info.h"
#include "models/zv_message_model.h"
#include "tools/file_util.h"
#include "tools/one_shot.h"
#include "tools/uuid_v1.h"
#include "utils/chat_text_helper.h"
#include "utils/log.h"
#include "utils/message_util.h"
#include "utils/toast_utils.h"
#include "utils/url_utils.h"

#include "platform/async/spawn.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <set>

namespace {

std::string cfS(const std::optional<std::string>& s) {
  return s.value_or(std::string());
}

QString cfQ(const std::optional<std::string>& s) {
  return QString::fromStdString(cfS(s));
}

// A card name, or `fallback` when there is no card or it has no name.
QString cfName(const std::optional<CardInfo>& card, const QString& fallback) {
  if (card && card->name && !card->name->empty())
    return QString::fromStdString(*card->name);
  return fallback;
}

// The summary text of one message of the record.
QString cfLineText(const DialogueProvider& row) {
  const std::int64_t type = row.type.value_or(1);
  switch (type) {
    case 1:
    case 3:
    case 12:
    case 30:
      return ChatTextHelper::replaceSpecialChar(cfQ(row.content));
    case 2:
    case 5:
    case 16: {
      // Not a JSON object, or no name in it: "null", as a missing key reads.
      const Json body = Json::parse(cfS(row.extendInfo), nullptr, false);
      if (!body.is_object() || !body.contains("FileName"))
        return QStringLiteral("null");
      const Json& name = body["FileName"];
      return name.is_string() ? QString::fromStdString(name.get<std::string>())
                              : QString::fromStdString(name.dump());
    }
    case 64:
      return QStringLiteral("[代码段]");
    case 666: {
      TranspondMessageEntity nested;
      const Json card = Json::parse(cfS(row.extendInfo), nullptr, false);
      try {
        if (card.is_object())
          nested.fromJson(card);
      } catch (const std::exception&) {
        return QStringLiteral("[聊天记录]");
      }
      if (nested.showas667.value_or(false) || !cfS(nested.reacturl).empty())
        return cfQ(nested.title);
      return QStringLiteral("[聊天记录]");
    }
    default:
      return cfQ(row.content);
  }
}

// Writes `text` into a file of its own in the temporary save folder; empty
// when it cannot (an existing file is never replaced).
QString cfWriteNew(const QString& name, const QByteArray& bytes) {
  const QString path =
      FileUtil::getTempFilePath() + QLatin1Char('/') + FileUtil::safeFileName(name);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(bytes) != bytes.size()) {
    Log::w(QStringLiteral("合并转发记录文件无法写入: ") + path);
    file.remove();
    return QString();
  }
  file.close();
  return path;
}

// The forward's two files, removed when the forward ends.
struct CfFiles {
  QStringList paths;
  ~CfFiles() {
    for (const QString& p : paths)
      QFile::remove(p);
  }
};

// Uploads a file; the stored file's address, none on a failure.
QCoro::Task<std::optional<QString>> cfUpload(QString path) {
  OneShot<std::optional<QString>> uploaded;
  try {
    FileNetManager::uploadFile(
        path, QStringLiteral(".json"), [uploaded](const QString& url) { uploaded.set(url); },
        [uploaded](int code, const QString&) {
          Log::w(QStringLiteral("合并转发记录上传失败 code=") + QString::number(code));
          uploaded.set(std::nullopt);
        });
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("合并转发记录上传失败: ") + QString::fromUtf8(e.what()));
    uploaded.set(std::nullopt);
  }
  co_return co_await uploaded;
}

}  // namespace

QCoro::Task<QString> CombinedForward::recordTitle(Conversation current, Rows msgs) {
  if (current.chatType.value_or(0) == 1) {
    const auto group =
        co_await ImUsercardManager::instance().getGroupInfoByGroupIdFromLocal(current.id);
    co_return cfName(group, current.id) + QStringLiteral("的聊天记录");
  }
  std::set<std::string> senders;
  for (const auto& m : msgs)
    if (m)
      senders.insert(cfS(m->mFrom));
  const QString own = ZorviBaseInfo::_instance().getFullJid();
  const auto peerCard =
      co_await ImUsercardManager::instance().getUserInfoByUserIdFromLocal(current.id);
  const auto ownCard = co_await ImUsercardManager::instance().getUserInfoByUserIdFromLocal(own);
  const QString peer = cfName(peerCard, current.id);
  const QString me = cfName(ownCard, own);
  if (senders.size() == 2)
    co_return peer + QStringLiteral("和") + me + QStringLiteral("的聊天记录");
  if (senders.count(current.id.toStdString()))
    co_return peer + QStringLiteral("的聊天记录");
  co_return me + QStringLiteral("的聊天记录");
}

QString CombinedForward::summary(const Rows& msgs) {
  Json lines = Json::array();
  const std::size_t taken = std::min<std::size_t>(msgs.size(), 3);
  for (std::size_t i = 0; i < taken; ++i) {
    if (!msgs[i])
      continue;
    QString line = cfQ(msgs[i]->name) + QStringLiteral(": ") + cfLineText(*msgs[i]);
    if (i == 2 && msgs.size() > 3)
      line += QStringLiteral("...");
    lines.push_back(line.toStdString());
  }
  return QString::fromStdString(json_fields::encode(lines));
}

ShareMessageEntity CombinedForward::compactEntry(const DialogueProvider& row) {
  ShareMessageEntity e;
  const std::int64_t type = row.type.value_or(1);
  e.d = row.direction.value_or(0) == 1 ? 1 : 2;
  e.b = (type == 2 || type == 5 || type == 16) ? cfS(row.extendInfo) : cfS(row.content);
  e.t = type;
  e.s = row.lastUpdateTime.value_or(0);
  e.n = cfS(row.name);
  return e;
}

TranspondExtendEntity CombinedForward::fullEntry(const DialogueProvider& row) {
  TranspondExtendEntity e;
  static_cast<DialogueProvider&>(e) = row;
  return e;
}

QString CombinedForward::shareLink(const QString& compactUrl,
                                   const std::optional<QString>& sharePage) {
  if (!sharePage || sharePage->isEmpty())
    return QString();
  const QByteArray withParams = UrlUtils::addBaseParamsOnUrl(compactUrl).toLatin1();
  // Base64 text is left as it stands by a full URI's percent-encoding.
  const QString value = QString::fromLatin1(withParams.toBase64());
  const QChar join = sharePage->contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?');
  return *sharePage + join + QStringLiteral("jdata=") + value;
}

ZVMessageModel CombinedForward::recordMessage(const TranspondMessageEntity& card,
                                              const Conversation& target) {
  const QString own = ZorviBaseInfo::_instance().getFullJid();
  ZVMessageModel m =
      MessageUtil::generateMessage(target.chatType.value_or(0), own, target.realJid, own);
  m.type = ZVMessageModel::kExtendCard;
  m.content = cfS(card.linkurl);
  m.extendInfo = json_fields::encode(card.toJson());
  return m;
}

QCoro::Task<int> CombinedForward::send(Rows msgs,
                                       std::vector<Conversation> targets,
                                       QString title,
                                       ShowInList showInList,
                                       std::function<void(const Conversation&)> sent) {
  Json compact = Json::array();
  std::vector<TranspondExtendEntity> full;
  for (const auto& m : msgs) {
    if (!m)
      continue;
    compact.push_back(compactEntry(*m).toJson());
    full.push_back(fullEntry(*m));
  }
  TranspondMessageEntity card;
  card.title = title.toStdString();
  card.desc = std::string("点击查看全部");
  card.descTranspond = summary(msgs).toStdString();
  card.auth = true;
  card.showbar = true;
  card.isNewTranspond = true;
  card.viewId = uuidV1Hex().toStdString();
  card.linkurl = std::string();
  const QString viewId = QString::fromStdString(*card.viewId);
  CfFiles files;

  // The compact list and the share link only when a share page is named:
  // otherwise nothing but the full list leaves the client.
  if (ZorviNavConfig::shareurl && !ZorviNavConfig::shareurl->isEmpty()) {
    const QString compactPath = cfWriteNew(viewId + QStringLiteral("_share_msg.json"),
                                           QByteArray::fromStdString(json_fields::encode(compact)));
    if (compactPath.isEmpty())
      co_return 0;
    files.paths << compactPath;
    const std::optional<QString> compactUrl = co_await cfUpload(compactPath);
    if (!compactUrl) {
      ToastUtils::show(QStringLiteral("批量文件上传失败，请重试"));
      co_return 0;
    }
    if (compactUrl->isEmpty())
      co_return 0;
    card.linkurl = shareLink(*compactUrl, ZorviNavConfig::shareurl).toStdString();
  }

  std::stable_sort(full.begin(), full.end(), [](const auto& a, const auto& b) {
    return a.lastUpdateTime.value_or(0) < b.lastUpdateTime.value_or(0);
  });
  std::vector<DialogueProvider> rows(full.begin(), full.end());
  QString fullPath;
  try {
    fullPath = FileUtil::writeShareMsgTrd(rows, viewId + QStringLiteral("_share_msgTrd.json"));
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("合并转发记录文件无法写入: ") + QString::fromUtf8(e.what()));
    co_return 0;
  }
  files.paths << fullPath;
  if (QFileInfo(fullPath).size() > ZorviNavConfig::messageForward) {
    const QString md5 = FileUtil::fileToMd5(fullPath);
    const std::optional<QString> fullUrl = co_await cfUpload(fullPath);
    if (!fullUrl) {
      ToastUtils::show(QStringLiteral("批量文件上传失败，请重试"));
      co_return 0;
    }
    if (fullUrl->isEmpty())
      co_return 0;
    card.fileMD5Transpond = md5.toStdString();
    card.linkUrlTranspond = fullUrl->toStdString();
  } else {
    card.extendInfo = std::move(full);
  }

  int count = 0;
  for (const Conversation& target : targets) {
    ZVMessageModel m = recordMessage(card, target);
    if (showInList && QString::fromStdString(cfS(m.xmppid)) == target.id)
      showInList(m);
    platform::async::spawn(ImMessageManager::sendMessage(m));
    ++count;
    if (sent)
      sent(target);
  }
  co_return count;
}
