#include "module/message_list/processors/message_menus.h"

#include "generated/l10n.h"
#include "utils/chat_text_helper.h"
#include "utils/jid_parse_util.h"

namespace {

QString mmQ(const std::optional<std::string>& s) {
  return QString::fromStdString(s.value_or(std::string()));
}

bool mmPictureLike(std::int64_t t) {
  return t == 1 || t == 3 || t == 30;
}

// The content as exactly one part of `type` (for types 1, 3 and 30).
std::optional<TextPart> mmLonePart(const DialogueProvider& row, const char* type) {
  if (!mmPictureLike(row.type.value_or(1)))
    return std::nullopt;
  const TextParts parts = ChatTextHelper::analysis(mmQ(row.content));
  if (parts.size() != 1 || parts.front().type() != QLatin1String(type))
    return std::nullopt;
  return parts.front();
}

bool mmNotLoneEmoticon(const DialogueProvider& row) {
  return !mmLonePart(row, "emoticon").has_value();
}

bool mmStickerable(const DialogueProvider& row, const std::optional<QString>& imageUrl) {
  if (imageUrl && !imageUrl->isEmpty())
    return true;
  const auto image = mmLonePart(row, "image");
  return image && !JidParseUtil::fillUrlWithNavconfig(image->value()).isEmpty();
}

}  // namespace

QString MessageMenus::toString(MessageCardMenu v) {
  static const char* names[] = {"COPY",       "FORWARD",       "DELETE",       "QUOTE",
                                "REVOKE",     "ADD_STICKER",   "QR_CODE",      "MULTIPLE",
                                "SAVE_AS",    "OPENIN_FOLDER", "OPEN_FILE",    "OPEN_IMAGE",
                                "COLLECTION", "SET_TODO",      "COMPLETE_TODO"};
  return QStringLiteral("MessageCardMenu.") + QLatin1String(names[int(v)]);
}

QString MessageMenus::toString(AvatarMenu v) {
  static const char* names[] = {"INFO", "AT", "SEND_MESSAGE"};
  return QStringLiteral("AvatarMenu.") + QLatin1String(names[int(v)]);
}

QString MessageMenus::toString(MessageMenuItems v) {
  static const char* names[] = {"MENU_COPY", "MENU_FORWORD", "MENU_FORWORD_LIST", "MENU_DELETE",
                                "MENU_REVOKE"};
  return QStringLiteral("MessageMenuItems.") + QLatin1String(names[int(v)]);
}

bool MessageMenus::mayRevoke(const DialogueProvider& row,
                             const QString& ownJid,
                             std::int64_t nowMs) {
  if (row.direction.value_or(0) != 1 || (row.status.value_or(0) & 2) == 0)
    return false;
  if (ownJid.isEmpty() || mmQ(row.mFrom).compare(ownJid, Qt::CaseInsensitive) != 0)
    return false;
  return nowMs - row.lastUpdateTime.value_or(0) <= kRevokeWindowMs;
}

std::vector<MenuEntry<MessageCardMenu>> MessageMenus::getRightClickEntries(
    const DialogueProvider& row,
    const std::optional<QString>& imageUrl,
    const QString& ownJid,
    std::int64_t nowMs) {
  using M = MessageCardMenu;
  const S s = S::current();
  const std::int64_t t = row.type.value_or(1);
  const bool textLike = t == 1 || t == 12;
  const bool pictureLike = (t == 30 || t == 3) && mmNotLoneEmoticon(row);
  std::vector<MenuEntry<M>> out;
  if (textLike || pictureLike)
    out.push_back({M::COPY, s.copy()});
  out.push_back({M::FORWARD, s.forward()});
  if (imageUrl) {
    out.push_back({M::SAVE_AS, s.save_as()});
    out.push_back({M::QR_CODE, s.recognize_qr_code()});
  }
  if (t == 5) {
    out.push_back({M::SAVE_AS, s.save_as()});
    out.push_back({M::OPENIN_FOLDER, s.mac_openin_finder()});
  }
  if (mmStickerable(row, imageUrl))
    out.push_back({M::ADD_STICKER, s.pc_add_stickers()});
  out.push_back({M::MULTIPLE, s.multiple()});
  if (textLike || pictureLike)
    out.push_back({M::QUOTE, s.quote()});
  if (mayRevoke(row, ownJid, nowMs))
    out.push_back({M::REVOKE, s.revoke()});
  if (t == 1 || t == 3 || t == 5 || t == 32 || t == 64 || t == 666 || t == 667)
    out.push_back({M::COLLECTION, s.collection()});
  const auto& todo = row.todoStatus;
  if (!todo || todo->deleteStatus.value_or(-1) == 1 || todo->completeStatus.value_or(-1) == 1)
    out.push_back({M::SET_TODO, s.set_todo()});
  if (todo && todo->deleteStatus == 0 && todo->completeStatus == 0 && todo->source.value_or(1) != 0)
    out.push_back({M::COMPLETE_TODO, s.complete_todo()});
  if (!row.fromRecordSearch)
    out.push_back({M::DELETE, s.delete_()});
  return out;
}

std::vector<MenuEntry<MessageCardMenu>> MessageMenus::getRightClickPCTranspondEntries(
    const DialogueProvider& row,
    const std::optional<QString>& imageUrl) {
  using M = MessageCardMenu;
  const S s = S::current();
  const std::int64_t t = row.type.value_or(1);
  std::vector<MenuEntry<M>> out;
  if (t == 5)
    out.push_back({M::OPEN_FILE, s.open()});
  if (imageUrl && !imageUrl->isEmpty())
    out.push_back({M::OPEN_IMAGE, s.open()});
  if (t == 1 || t == 12 || ((t == 30 || t == 3) && mmNotLoneEmoticon(row)))
    out.push_back({M::COPY, s.copy()});
  if (t == 5) {
    out.push_back({M::SAVE_AS, s.save_as()});
    out.push_back({M::OPENIN_FOLDER, s.mac_openin_finder()});
  }
  if (imageUrl)
    out.push_back({M::SAVE_AS, s.save_as()});
  return out;
}

std::vector<MenuEntry<AvatarMenu>> MessageMenus::avatarEntries(const DialogueProvider& row) {
  const S s = S::current();
  std::vector<MenuEntry<AvatarMenu>> out;
  if (row.conversationType == 1) {
    out.push_back({AvatarMenu::SEND_MESSAGE, s.pc_avatar_menu_send_message()});
    out.push_back({AvatarMenu::AT, s.pc_avatar_menu_at_user()});
  }
  out.push_back({AvatarMenu::INFO, s.pc_avatar_menu_info()});
  return out;
}

std::vector<MenuEntry<MessageMenuItems>> MessageMenus::longPressEntries(const DialogueProvider& row,
                                                                        const QString& ownJid,
                                                                        std::int64_t nowMs) {
  using I = MessageMenuItems;
  std::vector<MenuEntry<I>> out;
  // Only the user's own sent message can be revoked, here as in the right-click menu.
  if (mayRevoke(row, ownJid, nowMs))
    out.push_back({I::MENU_REVOKE, QStringLiteral("撤销")});
  out.push_back({I::MENU_FORWORD, QStringLiteral("转发")});
  out.push_back({I::MENU_FORWORD_LIST, QStringLiteral("批量转发")});
  out.push_back({I::MENU_DELETE, QStringLiteral("删除")});
  return out;
}
