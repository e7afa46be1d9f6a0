#include "widgets/custom_message_menu.h"

#include "generated/l10n.h"
#include "utils/chat_text_helper.h"
#include "utils/jid_parse_util.h"

#include <QPushButton>

namespace {

bool cmmOneImage(const DialogueProvider& row) {
  const std::int64_t t = row.type.value_or(1);
  if (t != 1 && t != 3 && t != 30)
    return false;
  const TextParts parts =
      ChatTextHelper::analysis(QString::fromStdString(row.content.value_or(std::string())));
  return parts.size() == 1 && parts.front().type() == QLatin1String("image") &&
         !JidParseUtil::fillUrlWithNavconfig(parts.front().value()).isEmpty();
}

bool cmmMayRecall(const DialogueProvider& row, const QString& ownJid, std::int64_t nowMs) {
  if (row.direction.value_or(0) != 1 || (row.status.value_or(0) & 2) == 0)
    return false;
  // Only the user's own message: a forged direction names another sender.
  if (ownJid.isEmpty() || QString::fromStdString(row.mFrom.value_or(std::string()))
                              .compare(ownJid, Qt::CaseInsensitive))
    return false;
  return nowMs - row.lastUpdateTime.value_or(0) <= 120000;
}

}  // namespace

std::vector<TextSelectionToolbarItemData> CustomMessageMenu::getMessageMenuChildren(
    const DialogueProvider& row,
    const MessageMenuCallbacks& cb,
    const QString& ownJid,
    std::int64_t nowMs) {
  const S s = S::current();
  const std::int64_t t = row.type.value_or(1);
  std::vector<TextSelectionToolbarItemData> out;
  auto add = [&out](QString label, const std::function<void()>& f) {
    out.push_back({std::move(label), nullptr, f});
  };
  if (cmmOneImage(row))
    add(s.add_stickers(), cb.addSticker);
  if (t == 1 || t == 12)
    add(s.copy(), cb.copy);
  add(s.forward(), cb.forward);
  add(s.multiple(), cb.multiple);
  if (t == 1 || t == 12)
    add(s.quote(), cb.quote);
  if (t == 1 || t == 3 || t == 5 || t == 12 || t == 32 || t == 64 || t == 666 || t == 667)
    add(s.collection(), cb.collection);
  const auto& todo = row.todoStatus;
  if (!todo || todo->deleteStatus.value_or(-1) == 1 || todo->completeStatus.value_or(-1) == 1)
    add(s.set_todo(), cb.setTodo);
  if (todo && todo->deleteStatus == 0 && todo->completeStatus == 0 && todo->source.value_or(1) != 0)
    add(s.complete_todo(), cb.completeTodo);
  add(s.delete_(), cb.deleteMsg);
  if (cmmMayRecall(row, ownJid, nowMs))
    add(s.revoke(), cb.recall);
  return out;
}

QPoint CustomMessageMenu::placement(QPoint anchor, int entries, int viewHeight) {
  const int height = kEntryHeight * entries;
  if (anchor.y() + height > viewHeight - kBottomGap)
    anchor.setY(viewHeight - height - kBottomGap);
  return anchor;
}

std::vector<QWidget*> CustomMessageMenu::buttons(
    const std::vector<TextSelectionToolbarItemData>& items,
    bool dark) {
  std::vector<QWidget*> out;
  for (const auto& item : items) {
    auto* b = new QPushButton(item.label);
    b->setObjectName(QStringLiteral("messageMenuEntry"));
    b->setFixedHeight(kEntryHeight);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(
        QStringLiteral(
            "QPushButton { text-align: left; padding-left: 12px; padding-right: 12px; border: none;"
            " color: %1; background: transparent; }"
            "QPushButton:hover { background: rgba(128,128,128,40); }")
            .arg(dark ? QStringLiteral("white") : QStringLiteral("black")));
    const auto pressed = item.onPressed;
    QObject::connect(b, &QPushButton::clicked, b, [pressed] {
      if (pressed)
        pressed();
    });
    out.push_back(b);
  }
  return out;
}
