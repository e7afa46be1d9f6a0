#include "module/message_list/processors/message_menu_popup.h"

#include "manager/im_database_manager.h"
#include "models/conversation.h"
#include "models/zorvi_base_info.h"
#include "module/message_list/bubble_selection.h"
#include "module/message_list/message_action_effects.h"
#include "res/theme_manager.h"
#include "utils/chat_text_helper.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "views/custom_popup_menu.h"
#include "views/escape_key.h"

#include <QApplication>
#include <QKeyEvent>
#include "views/pop_view_tool.h"
#include "widgets/custom_message_menu.h"
#include "widgets/richtextfield/custom_text_selection_controls.h"
#include "window/user_card_window.h"

#include "platform/async/clock.h"
#include "platform/navigator/navigator.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

namespace {

DialoguePtr& mmpOpenRow() {
  static DialoguePtr row;
  return row;
}

QWidget* mmpText(const QString& text, const QColor& color, bool separator) {
  auto* box = new QWidget;
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(12, 0, 12, 0);
  v->setSpacing(0);
  auto* label = new QLabel(text, box);
  label->setObjectName(QStringLiteral("menuEntryText"));
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, color);
  label->setPalette(p);
  label->setMinimumHeight(separator ? 43 : 44);
  v->addWidget(label);
  if (separator) {
    auto* line = new QFrame(box);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background-color: #E5E5E5;"));
    v->addWidget(line);
  }
  return box;
}

template <typename V>
std::vector<PopupCustomMenuEntry*> mmpItems(const std::vector<MenuEntry<V>>& entries,
                                            const QColor& color,
                                            bool separator) {
  std::vector<PopupCustomMenuEntry*> items;
  for (const auto& e : entries)
    items.push_back(new PopupCustomMenuItem(QVariant::fromValue(int(e.value)),
                                            mmpText(e.text, color, separator)));
  return items;
}

// The menu anchored at `pos` of the context, as distances from the edges of
// the navigator it is shown on.
RelativeRect mmpAnchor(QWidget* context, QPoint pos) {
  auto* nav = platform::navigator::Navigator::of(context);
  if (!nav)
    return {};
  const QPoint at = context->mapTo(nav, pos);
  return {double(at.x()), double(at.y()), double(nav->width() - at.x()),
          double(nav->height() - at.y())};
}

std::int64_t mmpNow() {
  return platform::async::Clock::current().wallMs();
}

// The full-size layer over the view that holds the in-message menu; a press
// beside the menu closes it.
class MmpMenuLayer : public QWidget {
 public:
  MmpMenuLayer(QWidget* parent, std::function<void()> dismissed)
      : QWidget(parent), dismissed_(std::move(dismissed)) {
    setObjectName(QStringLiteral("inMessageMenuLayer"));
    setGeometry(parent->rect());
    // Escape and a press anywhere outside the layer (the composer's tool row,
    // the conversation list) close the menu too.
    qApp->installEventFilter(this);
  }
  void close() {
    qApp->removeEventFilter(this);
    hide();
    deleteLater();
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    dismiss();
  }
  bool eventFilter(QObject* o, QEvent* e) override {
    if (!isVisible())
      return false;
    bool pressed = false;
    if (o->isWidgetType() && static_cast<QWidget*>(o)->window() == window() &&
        escape_key::takes(e, &pressed)) {
      if (pressed)
        dismiss();
      return true;
    }
    if (e->type() == QEvent::MouseButtonPress && o->isWidgetType()) {
      auto* w = static_cast<QWidget*>(o);
      if (w != this && !isAncestorOf(w))
        dismiss();
    }
    return false;
  }

 private:
  void dismiss() {
    if (dismissed_)
      dismissed_();
    close();
  }
  std::function<void()> dismissed_;
};

}  // namespace

QWidget* MessageMenuPopup::showInMessageMenu(MessageMenuService service,
                                             BubbleSelection* selection,
                                             DialoguePtr row,
                                             QPoint pos) {
  if (!row || !service.context)
    return nullptr;
  auto* layer = new MmpMenuLayer(service.context, [selection] {
    if (selection)
      selection->clear();
  });
  QPointer<MmpMenuLayer> guard(layer);
  // Every entry hides the menu after its action (copy hides it first).
  auto then = [guard](std::function<void()> action) {
    return [guard, action] {
      if (guard)
        guard->close();
      action();
    };
  };
  MessageMenuCallbacks cb;
  cb.addSticker =
      then([service, row] { MessageMenuActions::handleAddSticker(service, row, std::nullopt); });
  cb.recall = then([service, row] { MessageMenuActions::revokeMsg(service, row); });
  cb.copy =
      then([selection, row] { platform::async::spawn(copyFromInMessageMenu(selection, row)); });
  cb.forward = then([service, row] { MessageMenuActions::forwardMsg(service, row); });
  cb.deleteMsg = then([service, row] { MessageMenuActions::deleteMsg(service, row); });
  cb.selectAll = [] {};
  cb.multiple = then([service, row] { MessageMenuActions::changeSelectMode(service, row); });
  cb.quote = then([row] { MessageMenuActions::quoteMsg(row); });
  cb.collection = then([service, row] {
    platform::async::spawn(MessageMenuActions::run(MessageCardMenu::COLLECTION, service, row,
                                                   std::nullopt, std::nullopt));
  });
  cb.setTodo = then([row] { MessageMenuActions::handleSetTodo(row); });
  cb.completeTodo =
      then([row] { platform::async::spawn(MessageMenuActions::handleCompleteTodo(row)); });
  const auto items = CustomMessageMenu::getMessageMenuChildren(
      *row, cb, ZorviBaseInfo::_instance().getFullJid(), mmpNow());
  const QPoint at = CustomMessageMenu::placement(pos, int(items.size()), service.context->height());
  auto* menu = new MyContextMenu(
      at, CustomMessageMenu::buttons(items, ZVColors::isDark(service.context)), layer);
  menu->setGeometry(layer->rect());
  layer->show();
  layer->raise();
  return layer;
}

QCoro::Task<void> MessageMenuPopup::copyFromInMessageMenu(BubbleSelection* selection,
                                                          DialoguePtr row) {
  const QString whole = QString::fromStdString(row->content.value_or(std::string()));
  const QString id = QString::fromStdString(row->msgid.value_or(std::string()));
  QString markup = whole;
  if (selection && selection->focused() == id && selection->hasSelection() && selection->copy()) {
    // The selection's plain text is on the clipboard now; it stays there when
    // the rich copy cannot be made.
    QString text = QGuiApplication::clipboard()->text();
    text.remove(QChar(0x200B));
    markup = ChatTextHelper::textToHtml(text);
    if (markup.isEmpty())
      markup = whole;
    selection->clear();
  }
  QCoro::Task<bool> copy = CustomTextSelectionControls::copyAndCutToClipboard(markup);
  co_await std::move(copy);
}

const DialoguePtr& MessageMenuPopup::openMenuRow() {
  return mmpOpenRow();
}

std::vector<PopupCustomMenuEntry*> MessageMenuPopup::rightClickItems(
    const std::vector<MenuEntry<MessageCardMenu>>& entries,
    bool dark) {
  return mmpItems(entries, dark ? QColor(Qt::white) : QColor(Qt::black), false);
}

QCoro::Task<void> MessageMenuPopup::showRightClickMenu(MessageMenuService service,
                                                       DialoguePtr row,
                                                       QPoint pos,
                                                       std::optional<QString> imageUrl,
                                                       bool isTranspondPage,
                                                       std::optional<QString> realContent) {
  if (!row || !service.context)
    co_return;
  DialoguePtr& open = mmpOpenRow();
  bool guarding = false;
  if (!open) {
    open = row;
    guarding = true;
  } else if (open->msgid == row->msgid) {
    co_return;  // this message's menu is open already
  }
  const auto entries = isTranspondPage
                           ? MessageMenus::getRightClickPCTranspondEntries(*row, imageUrl)
                           : MessageMenus::getRightClickEntries(
                                 *row, imageUrl, ZorviBaseInfo::_instance().getFullJid(), mmpNow());
  std::vector<PopupCustomMenuEntry*> items =
      rightClickItems(entries, ZVColors::isDark(service.context));
  const RelativeRect anchor = mmpAnchor(service.context, pos);
  const MenuShape shape{5};
  QCoro::Task<QVariant> shown = showCustomMenu(service.context, std::move(items), anchor, shape);
  const QVariant chosen = co_await std::move(shown);
  // Only the menu that took the guard gives it back.
  if (guarding && mmpOpenRow() == row)
    mmpOpenRow().reset();
  if (!chosen.isValid())
    co_return;
  QCoro::Task<void> ran =
      MessageMenuActions::run(MessageCardMenu(chosen.toInt()), service, row, imageUrl, realContent);
  co_await std::move(ran);
}

QCoro::Task<void> MessageMenuPopup::showAvatarClickMenu(MessageMenuService service,
                                                        DialoguePtr row,
                                                        QPoint pos) {
  if (!row || !service.context)
    co_return;
  std::vector<PopupCustomMenuEntry*> items =
      mmpItems(MessageMenus::avatarEntries(*row), QColor(Qt::black), true);
  const RelativeRect anchor = mmpAnchor(service.context, pos);
  const MenuShape shape{5};
  const std::optional<QColor> white = QColor(Qt::white);
  QCoro::Task<QVariant> shown =
      showCustomMenu(service.context, std::move(items), anchor, shape, white);
  const QVariant chosen = co_await std::move(shown);
  if (!chosen.isValid())
    co_return;
  const QString sender = QString::fromStdString(row->mFrom.value_or(std::string()));
  switch (AvatarMenu(chosen.toInt())) {
    case AvatarMenu::AT:
      if (row->direction.value_or(0) == 0)
        EventBus::instance().commit(QStringLiteral("long_press_at"), row);
      break;
    case AvatarMenu::SEND_MESSAGE: {
      auto c = std::make_shared<Conversation>();
      c->id = sender;
      c->realJid = sender;
      c->title = QString::fromStdString(row->name.value_or(std::string()));
      c->headsrc = QString::fromStdString(row->headsrc.value_or(std::string()));
      c->unreadCount = 0;
      c->chatType = 0;
      EventBus::instance().commit(QStringLiteral("create_temp_and_scrollto_session"), c);
      break;
    }
    case AvatarMenu::INFO: {
      QCoro::Task<void> card = user_card_window::open(sender);
      co_await std::move(card);
      break;
    }
  }
}

QCoro::Task<void> MessageMenuPopup::showPopupMenuInMessage(int index,
                                                           QPoint pos,
                                                           MessageListComponentState state,
                                                           MessageMenuService service) {
  const DialogueRows& rows =
      state.isMessageHistoryState ? state.historyMessagesList : state.messages;
  if (index < 0 || index >= int(rows.size()) || !service.context)
    co_return;
  const DialoguePtr row = rows[std::size_t(index)];
  std::vector<PopupCustomMenuEntry*> items = mmpItems(
      MessageMenus::longPressEntries(*row, ZorviBaseInfo::_instance().getFullJid(), mmpNow()),
      QColor(Qt::red), false);
  const RelativeRect anchor = mmpAnchor(service.context, pos);
  const MenuShape shape{5};
  QCoro::Task<QVariant> shown = showCustomMenu(service.context, std::move(items), anchor, shape);
  const QVariant chosen = co_await std::move(shown);
  if (!chosen.isValid())
    co_return;
  switch (MessageMenuItems(chosen.toInt())) {
    case MessageMenuItems::MENU_REVOKE:
      MessageMenuActions::revokeMsg(service, row);
      break;
    case MessageMenuItems::MENU_DELETE: {
      const std::string id = row->msgid.value_or(std::string());
      const std::vector<std::string> ids{id};
      QCoro::Task<bool> del = IMDbManager::instance().deleteChatRecordByMsgIds(ids);
      co_await std::move(del);
      EventBus::instance().commit(QStringLiteral("clear_chat_record_by_msgid"),
                                  std::vector<QString>{QString::fromStdString(id)});
      break;
    }
    default:
      break;  // forwarding from here has no action
  }
}
