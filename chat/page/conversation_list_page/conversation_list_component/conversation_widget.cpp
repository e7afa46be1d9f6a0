#include "page/conversation_list_page/conversation_list_component/conversation_widget.h"

#include "chat/views/painted_icons.h"
#include "generated/l10n.h"
#include "manager/draft_storage_manager.h"
#include "models/conversation.h"
#include "page/conversation_list_page/conversation_list_component/conversation_list_component.h"
#include "res/theme_manager.h"
#include "widgets/emoji_runs.h"
#include "widgets/load_image.h"

#include "platform/async/spawn.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <cmath>

namespace {

QPixmap cwDefaultAvatar(bool group, int size) {
  if (!group) {
    QPixmap pm(QStringLiteral(":/assets/images/singleHeaderDefault.png"));
    if (!pm.isNull())
      return pm.scaled(size, size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  }
  return painted_icons::avatarPlaceholder(size, group, false);
}

QPixmap cwRounded(const QPixmap& src, int size) {
  QPixmap out(size, size);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(0, 0, size, size, 6, 6);
  p.setClipPath(clip);
  p.drawPixmap(0, 0,
               src.scaled(size, size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
  return out;
}

void cwStar(QPainter* p, QPointF c, double r) {
  QPainterPath star;
  for (int i = 0; i < 10; ++i) {
    const double a = -M_PI / 2 + i * M_PI / 5;
    const double rr = (i % 2) ? r * 0.45 : r;
    const QPointF pt(c.x() + rr * std::cos(a), c.y() + rr * std::sin(a));
    i ? star.lineTo(pt) : star.moveTo(pt);
  }
  star.closeSubpath();
  p->fillPath(star, QColor(0xFF, 0xD7, 0x00));
}

}  // namespace

ConversationWidget::ConversationWidget(QObject* parent) : QStyledItemDelegate(parent) {}

QString ConversationWidget::badgeText(std::int64_t count) {
  if (count <= 0)
    return QString();
  return count > 99 ? QStringLiteral("99+") : QString::number(count);
}

QString ConversationWidget::draftOf(const QString& conversationId) {
  const std::optional<DraftInfo> d =
      DraftStorageManager::instance().getDraftContent(conversationId);
  return d ? d->draftDesc().trimmed() : QString();
}

std::vector<std::pair<QString, bool>> ConversationWidget::lastMessageRuns(const Conversation& c) {
  std::vector<std::pair<QString, bool>> runs;
  const QString draft = draftOf(c.id);
  if (!draft.isEmpty()) {
    runs.emplace_back(QStringLiteral("[") + S::current().draft() + QStringLiteral("]:"), true);
    runs.emplace_back(draft, false);
    return runs;
  }
  const QString hint = c.atMeTipText();
  if (!hint.isEmpty())
    runs.emplace_back(hint, true);
  if (c.lastMsgStatus & 2) {
  } else if (c.lastMsgStatus & 1) {
    runs.emplace_back(QStringLiteral("<<-- "), false);
  } else {
    runs.emplace_back(QStringLiteral("! "), true);
  }
  runs.emplace_back(c.lastMsg, false);
  return runs;
}

// No width of its own: the list lays each row out across its viewport, however wide that is now
// (a width taken from an earlier layout would outlast a narrower list and scroll sideways).
QSize ConversationWidget::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  return QSize(0, kRowHeight);
}

QPixmap ConversationWidget::avatarFor(const Conversation& c, QWidget* view) const {
  const bool group = c.chatType.value_or(1) == 1;
  const QString src = c.headsrc;
  const QString key = src + QLatin1Char('|') + (group ? '1' : '0');
  if (auto it = avatars_.find(key); it != avatars_.end())
    return *it;
  QPixmap loaded;
  if (src.startsWith(QLatin1String("http"))) {
    auto& cache = ImageCacheManager::defaultManager();
    if (auto file = cache.cachedFile(src)) {
      loaded.load(*file);
    } else if (!loading_.contains(src)) {
      loading_.insert(src);
      // The delegate and the view may each go while the picture loads.
      QPointer<QWidget> target(view);
      QPointer<const ConversationWidget> self(this);
      platform::async::spawn([self, target, src, &cache]() -> QCoro::Task<void> {
        const QString file = co_await cache.getFile(src, {});
        if (!self)
          co_return;
        self->loading_.remove(src);
        QPixmap pm;
        if (!file.isEmpty() && pm.load(file)) {
          for (const char* g : {"|0", "|1"})
            self->avatars_.insert(src + QLatin1String(g), cwRounded(pm, 48));
        }
        if (target)
          target->update();
      });
    }
  } else if (!src.isEmpty()) {
    loaded.load(QStringLiteral(":/") + src);
  }
  const QPixmap shown = loaded.isNull() ? cwDefaultAvatar(group, 48) : cwRounded(loaded, 48);
  if (!loaded.isNull() || !src.startsWith(QLatin1String("http")))
    avatars_.insert(key, shown);
  return shown;
}

void ConversationWidget::paint(QPainter* p,
                               const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
  const auto c = index.data(ConversationListModel::ConversationRole).value<ConversationPtr>();
  if (!c)
    return;
  QWidget* view = const_cast<QWidget*>(option.widget);
  const QRect r = option.rect;
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  const QColor bg = c->id == selectedId_ ? ZVColors::getConvListBgColorSelected(view)
                    : c->isTop           ? ZVColors::getConvListBgColorTop(view)
                                         : ZVColors::getConvListBgColor(view);
  p->fillRect(r, bg);
  // Avatar block.
  const QRect avatar(r.left() + 16, r.top() + (kRowHeight - 48) / 2, 48, 48);
  p->drawPixmap(avatar, avatarFor(*c, view));
  if (c->isTop) {
    QPainterPath corner;
    corner.moveTo(r.left(), r.top());
    corner.lineTo(r.left() + 24, r.top());
    corner.lineTo(r.left(), r.top() + 24);
    corner.closeSubpath();
    p->fillPath(corner, ZVColors::getPrimaryColor(ZVColors::isDark(view)));
  }
  if (c->isStar) {
    p->fillRect(QRectF(r.left() + 46, r.top() + 38, 10, 10), Qt::white);
    cwStar(p, QPointF(r.left() + 51, r.top() + 43), 9);
  }
  // Right column.
  const int right = r.right() - 16;
  QFont timeFont = option.font;
  timeFont.setPixelSize(12);
  p->setFont(timeFont);
  const QColor grey = ZVColors::getConvListLastmsgColor(view);
  const QColor red = ZVColors::getConvListRedColor(view);
  p->setPen(grey);
  const QFontMetrics tm(timeFont);
  const int timeWidth = tm.horizontalAdvance(c->lastMsgTimeStr);
  p->drawText(QRect(right - timeWidth, r.top() + 14, timeWidth, 16),
              Qt::AlignRight | Qt::AlignVCenter, c->lastMsgTimeStr);
  const std::int64_t unread = c->unreadCount.value_or(0);
  const int badgeTop = r.top() + 36;
  // A conversation with a to-do ends its badge row with the to-do flag.
  int marks = right;
  if (c->isTodo) {
    painted_icons::paintTodoFlag(p, QRect(right - 12, badgeTop + 1, 12, 12));
    marks = right - 12 - 4;
  }
  int badgeLeft = c->isTodo ? marks + 4 : right;
  if (!c->isUndisturb) {
    const QString text = badgeText(unread);
    if (!text.isEmpty()) {
      QFont bf = option.font;
      bf.setPixelSize(10);
      const int w = std::max(14, QFontMetrics(bf).horizontalAdvance(text) + 10);
      const QRectF pill(marks - w, badgeTop, w, 14);
      p->setPen(Qt::NoPen);
      p->setBrush(red);
      p->drawRoundedRect(pill, 7, 7);
      p->setPen(Qt::white);
      p->setFont(bf);
      p->drawText(pill, Qt::AlignCenter, text);
      badgeLeft = int(pill.left());
    }
  } else {
    // The notifications-off mark: a bell with a stroke.
    const QRectF bell(marks - 16, badgeTop - 1, 16, 16);
    p->setPen(QPen(grey, 1.3));
    p->setBrush(Qt::NoBrush);
    p->drawArc(bell.adjusted(3, 2, -3, -2), 0, 180 * 16);
    p->drawLine(QPointF(bell.left() + 3, bell.center().y()),
                QPointF(bell.left() + 3, bell.bottom() - 4));
    p->drawLine(QPointF(bell.right() - 3, bell.center().y()),
                QPointF(bell.right() - 3, bell.bottom() - 4));
    p->drawLine(QPointF(bell.left() + 1, bell.bottom() - 4),
                QPointF(bell.right() - 1, bell.bottom() - 4));
    p->drawLine(bell.topLeft() + QPointF(2, 2), bell.bottomRight() - QPointF(2, 2));
    badgeLeft = int(bell.left());
    if (unread >= 1) {
      p->setPen(Qt::NoPen);
      p->setBrush(red);
      p->drawEllipse(QPointF(bell.left() - 6, bell.center().y()), 4, 4);
      badgeLeft -= 10;
    }
  }
  // Middle column.
  const int left = avatar.right() + 1 + 12;
  const int textRight = std::min(right - timeWidth, badgeLeft) - 12;
  QFont title = option.font;
  title.setPixelSize(15);
  p->setFont(title);
  p->setPen(ZVColors::getConvListTitleColor(view));
  const QString name = c->title.isEmpty() ? c->id : c->title;
  p->drawText(QRect(left, r.top() + 12, textRight - left, 20), Qt::AlignLeft | Qt::AlignVCenter,
              QFontMetrics(title).elidedText(name, Qt::ElideRight, textRight - left));
  QFont line = option.font;
  line.setPixelSize(13);
  p->setFont(line);
  int x = left;
  for (const auto& [text, isRed] : lastMessageRuns(*c)) {
    if (x >= textRight)
      break;
    // Emoji in colour as in the bubble.
    const QString shown = emoji_runs::elided(
        line, QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')), textRight - x);
    p->setPen(isRed ? red : grey);
    x += int(std::ceil(emoji_runs::draw(*p, QRect(x, r.top() + 36, textRight - x, 18),
                                        Qt::AlignLeft | Qt::AlignVCenter, shown)));
  }
  // The divider, indented under the text.
  p->fillRect(QRectF(r.left() + 76, r.bottom() + 0.5, r.width() - 76, 0.5),
              ZVColors::isDark(view) ? QColor(0x33, 0x33, 0x33) : QColor(0xE8, 0xE8, 0xE8));
  p->restore();
}
