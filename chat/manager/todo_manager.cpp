#include "manager/todo_manager.h"

#include "common/zorvi_nav_config.h"
#include "manager/im_database_manager.h"
#include "manager/im_usercard_manager.h"
#include "models/card_model.h"
#include "models/client_config_entity.h"
#include "models/zv_message_model.h"
#include "page_pc/home_page_pc/home_page_pc_action.h"
#include "page_pc/home_page_pc/top_title_bar_action.h"
#include "provider/dialogue_provider.h"
#include "utils/chat_text_helper.h"
#include "utils/pc_webview_control.h"

#include "platform/errorreport/error_report.h"

#include <QPointer>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kTodoNeighbours = 10;

QString tdmText(const std::optional<std::string>& s) {
  return QString::fromStdString(s.value_or(std::string()));
}

}  // namespace

QCoro::Task<std::optional<Json>> TodoManager::getTodoDataFromMsg(
    std::shared_ptr<DialogueProvider> row) {
  if (!row)
    co_return std::nullopt;
  const bool group = row->conversationType == 1;
  const std::string conversation = row->xmppid.value_or(std::string());
  const std::string msgId = row->msgid.value_or(std::string());
  IMDbManager& db = IMDbManager::instance();
  // At or before the message (itself included), newest first; then after it, oldest first.
  auto olderRead =
      group ? db.selectGroupMsgRecoderById(conversation, conversation, kTodoNeighbours, 1, msgId)
            : db.selectUserMsgRecoderById(conversation, conversation, kTodoNeighbours, 1, msgId);
  const std::vector<ZVMessageModel> older = co_await std::move(olderRead);
  auto newerRead =
      group ? db.selectGroupMsgRecoderById(conversation, conversation, kTodoNeighbours, 0, msgId)
            : db.selectUserMsgRecoderById(conversation, conversation, kTodoNeighbours, 0, msgId);
  const std::vector<ZVMessageModel> newer = co_await std::move(newerRead);
  if (older.empty())
    co_return std::nullopt;
  std::vector<ZVMessageModel> all(newer.rbegin(), newer.rend());
  all.insert(all.end(), older.begin(), older.end());
  std::reverse(all.begin(), all.end());

  ImUsercardManager& cards = ImUsercardManager::instance();
  Json data = Json::array();
  for (const ZVMessageModel& m : all) {
    const QString sender = tdmText(m.mFrom);
    auto cardRead = cards.getUserInfoByUserIdFromLocal(sender);
    const std::optional<CardInfo> card = co_await std::move(cardRead);
    Json item = Json::object();
    item["msgid"] = m.msgid.value_or(std::string());
    item["name"] = card && card->name ? *card->name : sender.toStdString();
    item["content"] = ChatTextHelper::showContentByMsgType(
                          tdmText(m.content), tdmText(m.extendInfo), m.type.value_or(0))
                          .toStdString();
    item["lastUpdateTime"] = m.time.value_or(0);
    item["conversationType"] = group ? 1 : 0;
    data.push_back(std::move(item));
  }

  const QString id = QString::fromStdString(conversation);
  auto ownRead =
      group ? cards.getGroupInfoByGroupIdFromLocal(id) : cards.getUserInfoByUserIdFromLocal(id);
  const std::optional<CardInfo> card = co_await std::move(ownRead);
  Json out = Json::object();
  out["index"] = static_cast<std::int64_t>(older.size()) - 1;
  out["data"] = std::move(data);
  out["msgid"] = msgId;
  out["conversationName"] = card && card->name ? *card->name : row->mFrom.value_or(std::string());
  out["conversationId"] = card && card->xmppId ? *card->xmppId : conversation;
  co_return out;
}

QString TodoManager::todoDataText(const Json& data) {
  QString text = QString::fromStdString(data.dump());
  text.replace(QChar(0x2028), QStringLiteral("\\u2028"));
  text.replace(QChar(0x2029), QStringLiteral("\\u2029"));
  text.replace(QStringLiteral("</"), QStringLiteral("<\\/"));
  return text;
}

namespace {

struct TmCreator {
  int view = -1;
  QString conversation;
};

std::optional<TmCreator>& tmCreator() {
  static std::optional<TmCreator> c;
  return c;
}

}  // namespace

QCoro::Task<void> TodoManager::closeTodoCreator(std::optional<QString> keepFor) {
  const std::optional<TmCreator> open = tmCreator();
  if (!open || (keepFor && *keepFor == open->conversation))
    co_return;
  auto close = PCWebViewControl::closeWebViewInPc(open->view);
  co_await std::move(close);
}

bool TodoManager::creatorClosed(std::optional<int> identifier) {
  auto& open = tmCreator();
  if (!open || (identifier && *identifier != open->view))
    return false;
  open.reset();
  return true;
}

void TodoManager::resetForTest() {
  tmCreator().reset();
}

void TodoManager::setCreatorForTest(int view, const QString& conversation) {
  tmCreator() = TmCreator{view, conversation};
}

QCoro::Task<void> TodoManager::showTodoCreator(
    std::function<void(const platform::pages::Action&)> dispatch,
    QWidget* window,
    std::shared_ptr<DialogueProvider> row) {
  QPointer<QWidget> host(window);
  auto collect = getTodoDataFromMsg(row);
  const std::optional<Json> data = co_await std::move(collect);
  if (!data)
    co_return;
  // One creator at a time: a second message's replaces the first's.
  auto previous = closeTodoCreator();
  co_await std::move(previous);
  auto transaction = platform::errorreport::ErrorReport::startTransaction(
      QStringLiteral("ToDo-PC-Add"), QStringLiteral("Click"));
  auto sent = transaction->finish();
  co_await std::move(sent);
  if (dispatch)
    dispatch(HomePagePcActionCreator::changeRecordSearchShow(false));
  auto hidden = WebviewMac::hideAllWebView();
  co_await std::move(hidden);
  if (dispatch)
    dispatch(TopTitleBarComponentActionCreator::setCurrentMucPlugin(std::nullopt));
  const QWidget* top = host ? host->window() : nullptr;
  const int width = top ? top->width() : 0;
  const int height = top ? top->height() : 0;
  WebviewPlacement at;
  at.left = double(std::abs(width - 500) / 2);
  at.top = double(std::abs(height - 400) / 2);
  at.width = 500;
  at.height = 330;
  const auto& config = ZorviNavConfig::clientConfig();
  const QString url =
      config ? QString::fromStdString(config->todoCreateUrl.value_or(std::string())) : QString();
  auto open = PCWebViewControl::openUrlInWebview(url, at, true);
  const int view = co_await std::move(open);
  if (view != -1)
    tmCreator() = TmCreator{view, QString::fromStdString(row->xmppid.value_or(std::string()))};
  auto run =
      PCWebViewControl::executeScript(QStringLiteral("setTodoData"), todoDataText(*data), view);
  co_await std::move(run);
}
