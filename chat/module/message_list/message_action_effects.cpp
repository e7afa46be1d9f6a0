#include "module/message_list/message_action_effects.h"

#include "generated/l10n.h"
#include "manager/im_database_manager.h"
#include "manager/im_http_manager.h"
#include "manager/im_message_manager.h"
#include "manager/im_usercard_manager.h"
#include "models/card_model.h"
#include "models/client_config_data.h"
#include "models/client_config_result.h"
#include "models/conversation.h"
#include "models/extend_message_entity.h"
#include "models/zorvi_base_info.h"
#include "models/zv_message_model.h"
#include "module/message_list/processors/message_menu_actions.h"
#include "network/message_builder.h"
#include "page/forward_select_page/forward_select_page.h"
#include "provider/chat_convert.h"
#include "tools/file_util.h"
#include "utils/event_bus.h"
#include "utils/local_file_policy.h"
#include "utils/log.h"
#include "utils/message_util.h"
#include "utils/toast_utils.h"

#include "platform/async/spawn.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QVariantMap>

#include <nlohmann/json.hpp>

using platform::pages::Action;
using platform::pages::makeAction;
using MaeState = MessageListComponentState;
using MaeCtx = platform::pages::Context<MaeState>;

namespace {

std::string maeS(const std::optional<std::string>& s) {
  return s.value_or(std::string());
}

QString maeConv(const MaeCtx& ctx) {
  const auto c = ctx.state().currentDesktopConversation;
  return c ? c->id : QString();
}

bool maeSame(const MaeCtx& ctx, const QString& remembered) {
  return ctx.isAlive() && maeConv(ctx) == remembered;
}

bool maeOwnSent(const DialogueProvider& row) {
  const QString own = ZorviBaseInfo::_instance().getFullJid();
  return row.direction.value_or(0) == 1 && (row.status.value_or(0) & 2) != 0 &&
         QString::fromStdString(maeS(row.mFrom)).compare(own, Qt::CaseInsensitive) == 0;
}

ZVMessageModel maeOwnModel(const DialogueProvider& row) {
  const QString own = ZorviBaseInfo::_instance().getFullJid();
  return MessageUtil::generateMessage(row.conversationType, own,
                                      QString::fromStdString(maeS(row.xmppid)), own);
}

QCoro::Task<void> maeRevoke(MaeCtx ctx, DialoguePtr row) {
  // Only the user's own sent message: a revoke of another's row would be
  // honoured by every client of the conversation.
  if (!row || !maeOwnSent(*row)) {
    Log::w(QStringLiteral("revokeMessage refused, not an own sent message: ") +
           QString::fromStdString(row ? maeS(row->msgid) : std::string()));
    co_return;
  }
  const QString remembered = maeConv(ctx);
  ZVMessageModel model = maeOwnModel(*row);
  const QString own = ZorviBaseInfo::_instance().getFullJid();
  const CardInfo card = co_await ImUsercardManager::instance().getUserInfoByUserId(own, false);
  if (!maeSame(ctx, remembered))
    co_return;
  // Without a local card the record names the user by the sign-in name.
  std::string name = maeS(card.name);
  if (name.empty())
    name = ZorviBaseInfo::_instance().nickName.isEmpty()
               ? ZorviBaseInfo::_instance().userName.toStdString()
               : ZorviBaseInfo::_instance().nickName.toStdString();
  nlohmann::ordered_json record;
  record["fromId"] = maeS(row->mFrom);
  record["message"] = name + " " + S::current().revoke_a_message().toStdString();
  if (row->type.value_or(1) == 1)
    record["originalMessage"] = maeS(row->content);
  else
    record["originalMessage"] = nullptr;
  record["messageId"] = maeS(row->msgid);
  record["msgType"] = row->type.value_or(1);
  if (row->platform)
    record["fromPlat"] = *row->platform;
  else
    record["fromPlat"] = nullptr;
  model.msgid = row->msgid;
  model.direction = 2;
  model.type = -1;
  model.content = row->content;
  model.extendInfo = record.dump();
  platform::async::spawn(
      ImMessageManager::sendMessageWithData(MessageBuilder::sendRevokeMessage(model)));
  const ChatConvert::Dispatch dispatch = [ctx](Action a) { ctx.dispatch(a); };
  QCoro::Task<DialoguePtr> convert = ChatConvert::convertToProvider(dispatch, model);
  DialoguePtr revoked = co_await std::move(convert);
  if (!maeSame(ctx, remembered))
    co_return;
  co_await IMDbManager::instance().updateRevokeMessage(model);
  // The conversation row reads its preview again: a revoke of one's own
  // message brings no "message_revoke" from the server.
  EventBus::instance().commit(QStringLiteral("update_session"), QString());
  if (!maeSame(ctx, remembered))
    co_return;
  ctx.dispatch(MessageListComponentActionCreator::updateMessage(revoked));
}

// The "data" maps of the backup blocks of type 10002 that name a local copy
// the client may send again.
std::vector<QVariantMap> maeLocalBlocks(const DialogueProvider& row) {
  std::vector<QVariantMap> out;
  const auto list = nlohmann::json::parse(maeS(row.backupInfo), nullptr, false);
  if (!list.is_array())
    return out;
  for (const auto& e : list) {
    if (!e.is_object() || e.value("type", nlohmann::json()) != 10002 || !e.contains("data") ||
        !e["data"].is_object())
      continue;
    const nlohmann::json one = nlohmann::json::array({e});
    bool usable = false;
    for (const QString& p : LocalFilePolicy::pathsNamedByBackup(one.dump()))
      usable = usable ||
               LocalFilePolicy::usableLocalFile(p, row.direction.value_or(0), maeS(row.backupInfo));
    if (!usable)
      continue;
    QVariantMap data;
    for (auto it = e["data"].begin(); it != e["data"].end(); ++it) {
      if (it->is_string())
        data.insert(QString::fromStdString(it.key()),
                    QString::fromStdString(it->get<std::string>()));
      else if (it->is_number_integer())
        data.insert(QString::fromStdString(it.key()), qint64(it->get<std::int64_t>()));
      else if (it->is_number())
        data.insert(QString::fromStdString(it.key()), it->get<double>());
      else if (it->is_boolean())
        data.insert(QString::fromStdString(it.key()), it->get<bool>());
      else
        data.insert(QString::fromStdString(it.key()), QString::fromStdString(it->dump()));
    }
    out.push_back(data);
  }
  return out;
}

// The failed row stays where it is and goes out again under its own msgid;
// a row that cannot be sent again stays failed.
void maeResend(const MaeCtx& ctx, DialoguePtr row) {
  if (!row)
    return;
  const QString id = QString::fromStdString(maeS(row->msgid));
  const std::int64_t type = row->type.value_or(1);
  bool sent = false;
  if (type == 1 || type == 3) {
    ctx.dispatch(makeAction(MessageResendActions::rendTextImageMessage, row));
    sent = true;
  } else if (type == 2) {
    Log::w(QStringLiteral("resendMessage: a voice message is not sent again: ") + id);
  } else if (type == 5 || type == 32) {
    for (const QVariantMap& data : maeLocalBlocks(*row)) {
      if (type == 5)
        ctx.dispatch(makeAction(MessageResendActions::resendFile,
                                QVariantMap{{"fileParam", data}, {"msgId", id}}));
      else
        ctx.dispatch(makeAction(MessageResendActions::resendVideo,
                                QVariantMap{{"videoParam", data}, {"msgId", id}}));
      sent = true;
    }
    if (!sent)
      Log::w(QStringLiteral("resendMessage: no local copy to send again: ") + id);
  } else {
    MessageActionEffects::sendAgainAsItIs(*row, [ctx](const Action& a) { ctx.dispatch(a); });
    sent = true;
  }
  if (!sent)
    return;
  auto sending = std::make_shared<DialogueProvider>(*row);
  sending->status = 1;
  ctx.dispatch(MessageListComponentActionCreator::updateMessage(sending));
}

QCoro::Task<void> maeDelete(MaeCtx ctx, DialogueRows rows) {
  std::vector<std::string> ids;
  std::vector<QString> names;
  for (const auto& r : rows) {
    ids.push_back(maeS(r->msgid));
    names.push_back(QString::fromStdString(maeS(r->msgid)));
  }
  const bool deleted = co_await IMDbManager::instance().deleteChatRecordByMsgIds(ids);
  if (!deleted)
    co_return;
  EventBus::instance().commit(QStringLiteral("clear_chat_record_by_msgid"), names);
  if (ctx.isAlive())
    ctx.dispatch(makeAction(MessageListComponentAction::updateSelectMode,
                            std::pair<bool, DialoguePtr>{false, nullptr}));
}

void maeForward(const MaeCtx& ctx, const DialogueRows& rows, bool combine) {
  ForwardRequest request;
  request.msgs = rows;
  request.isCombine = combine;
  if (const auto c = ctx.state().currentDesktopConversation)
    request.currentConv = *c;
  // What the picker sends into this conversation shows in this list at once.
  request.broadcast.dispatch = [ctx](const Action& a) { ctx.dispatch(a); };
  platform::async::spawn(
      [request]() -> QCoro::Task<void> { co_await ForwardUtil::showForwardDialog(request); });
}

QCoro::Task<void> maeAddSticker(MaeCtx ctx, QVariantMap map) {
  const QString url = map.value(QStringLiteral("imgUrl")).toString();
  if (url.isEmpty())
    co_return;
  const QString remembered = maeConv(ctx);
  const QString key = MessageActionEffects::stickerKey(url);
  const std::string family = "kCollectionCacheKey";
  const std::optional<std::string> subkey = key.toStdString();
  QCoro::Task<std::vector<ClientConfigData>> lookup =
      IMDbManager::instance().selectUserConfigByKey(family, subkey);
  const std::vector<ClientConfigData> stored = co_await std::move(lookup);
  if (!maeSame(ctx, remembered))
    co_return;
  if (!stored.empty()) {
    Log::d(QStringLiteral("表情文件  ") + key + QStringLiteral(" 已存在"));
    ToastUtils::show(QStringLiteral("该表情已存在"));
    co_return;
  }
  const ZorviBaseInfo& me = ZorviBaseInfo::_instance();
  ClientConfigData data;
  data.username = me.userName.toStdString();
  data.host = me.domain.toStdString();
  data.key = "kCollectionCacheKey";
  data.subkey = key.toStdString();
  data.value = url.toStdString();
  data.operatePlat = "Mac";
  data.type = 1;
  data.resource = me.jidModel.resource.value_or(QString()).toStdString();
  const auto result = co_await ImHttpManager::setClientConfig(data);
  if (!maeSame(ctx, remembered))
    co_return;
  if (!result) {
    ToastUtils::show(QStringLiteral("添加表情失败"));
    co_return;
  }
  EventBus::instance().commit(QStringLiteral("favor_emo_update"), true);
  ToastUtils::show(QStringLiteral("已添加到表情"));
}

// A number of a shared item; a missing field (or one that is no number) is 0.
QVariant maeShareNumber(const QJsonObject& item, const char* key) {
  const QJsonValue v = item.value(QLatin1String(key));
  return v.isDouble() ? v.toVariant() : QVariant(qint64(0));
}

// Sends one shared item through the composer, or says why it is not sent.
void maeShareOne(const MaeCtx& ctx, const QString& text) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) {
    const QString why = error.error != QJsonParseError::NoError ? error.errorString()
                                                                : QStringLiteral("not an object");
    Log::w(QStringLiteral("system_share_vantle, shareMessage decode json error ") + why +
           QStringLiteral(" + json: ") + text);
    return;
  }
  const QJsonObject item = doc.object();
  const QString type = item.value(QLatin1String("type")).toString();
  auto str = [&item](const char* key) { return item.value(QLatin1String(key)).toString(); };
  auto bytes = [&item](const char* key) {
    const QJsonValue v = item.value(QLatin1String(key));
    return v.isDouble() ? v.toInteger() : qint64(0);
  };
  const QString empty = QStringLiteral("无效的空文件");
  namespace SA = MessageShareActions;
  if (type == QLatin1String("image")) {
    const QString path = str("filePath");
    if (path.isEmpty()) {
      ToastUtils::show(empty);
      return;
    }
    ctx.dispatch(
        makeAction(SA::sendImage, QVariantMap{{"filePath", path},
                                              {"fileWidth", maeShareNumber(item, "fileWidth")},
                                              {"fileHeight", maeShareNumber(item, "fileHeight")}}));
  } else if (type == QLatin1String("text")) {
    const QString content = str("content");
    if (!content.isEmpty())
      ctx.dispatch(makeAction(SA::sendTextMessage, content));
  } else if (type == QLatin1String("url")) {
    const QString url = str("url");
    if (url.isEmpty())
      return;
    ExtendMessageEntity card;
    card.linkurl = url.toStdString();
    card.title = str("title").toStdString();
    card.desc = str("content").toStdString();
    ctx.dispatch(makeAction(SA::shareUrlMessage, card));
  } else if (type == QLatin1String("video")) {
    const QString path = str("filePath");
    const qint64 size = bytes("size");
    if (path.isEmpty() || size == 0) {
      ToastUtils::show(empty);
      return;
    }
    QVariantMap video{{"filePath", path},
                      {"fileWidth", maeShareNumber(item, "fileWidth")},
                      {"fileHeight", maeShareNumber(item, "fileHeight")},
                      {"duration", maeShareNumber(item, "duration")},
                      {"size", FileUtil::getFormatFileSize(size)}};
    const QString thumb = str("thumbFilePath");
    if (!thumb.isEmpty())
      video.insert(QStringLiteral("thumbFilePath"), thumb);
    ctx.dispatch(makeAction(SA::sendVideo, video));
  } else if (type == QLatin1String("file")) {
    const QString path = str("filePath");
    const qint64 size = bytes("fileSize");
    if (path.isEmpty() || size == 0) {
      ToastUtils::show(empty);
      return;
    }
    if (size > SA::kMaxFileBytes) {
      ToastUtils::show(QStringLiteral("文件太大，超出先限制，请使用PC端发送"));
      return;
    }
    ctx.dispatch(
        makeAction(SA::sendFile, QVariantMap{{"fileSize", FileUtil::getFormatFileSize(size)},
                                             {"filePath", path},
                                             {"fileName", str("fileName")},
                                             {"fileMd5", str("fileMd5")}}));
  } else {
    ToastUtils::show(QStringLiteral("文件解析失败"));
    Log::w(QStringLiteral("system_share_vantle, shareMessage type no implentment json: ") + text +
           QStringLiteral(" type: ") + type);
  }
}

// Each shared item goes to the composer in the list's order, then the list is
// emptied so that the content is sent once.
void maeShare(const MaeCtx& ctx) {
  const QStringList items = ctx.state().sharemessage;
  if (items.isEmpty())
    return;
  for (const QString& text : items)
    maeShareOne(ctx, text);
  ctx.dispatch(makeAction(MessageListComponentAction::setShareMessage, QStringList{}));
}

}  // namespace

void MessageActionEffects::sendAgainAsItIs(const DialogueProvider& row,
                                           const std::function<void(const Action&)>& dispatch) {
  ZVMessageModel m = maeOwnModel(row);
  m.msgid = row.msgid;
  m.type = row.type;
  m.content = row.content;
  m.extendInfo = row.extendInfo;
  m.backupInfo = row.backupInfo;
  dispatch(MessageListActions::onGetNewMessage(m));
  platform::async::spawn(ImMessageManager::sendMessage(m));
}

QString MessageActionEffects::stickerKey(const QString& imgUrl) {
  const QString name = imgUrl.mid(imgUrl.lastIndexOf(QLatin1Char('/')) + 1);
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? name : name.left(dot);
}

void MessageActionEffects::install(platform::pages::EffectTable<MaeState>& effects) {
  namespace A = MessageListComponentAction;
  effects
      .on(A::revokeMessage,
          [](const Action& a, const MaeCtx& ctx) { return maeRevoke(ctx, a.as<DialoguePtr>()); })
      .on(A::resendMessage,
          [](const Action& a, const MaeCtx& ctx) { maeResend(ctx, a.as<DialoguePtr>()); })
      .on(A::deleteSelectedMsgs,
          [](const Action& a, const MaeCtx& ctx) { return maeDelete(ctx, a.as<DialogueRows>()); })
      .on(A::forwardMsgs,
          [](const Action& a, const MaeCtx& ctx) { maeForward(ctx, a.as<DialogueRows>(), false); })
      .on(A::combineForwardMsgs,
          [](const Action& a, const MaeCtx& ctx) { maeForward(ctx, a.as<DialogueRows>(), true); })
      .on(A::addSticker, [](const Action& a,
                            const MaeCtx& ctx) { return maeAddSticker(ctx, a.as<QVariantMap>()); })
      .on(A::handlerShareMessage, [](const Action&, const MaeCtx& ctx) { maeShare(ctx); })
      .on(A::updateSelectModeBrocast, [](const Action& a, const MaeCtx& ctx) {
        ctx.dispatch(makeAction(A::updateSelectMode, a.as<std::pair<bool, DialoguePtr>>()));
      });
}
