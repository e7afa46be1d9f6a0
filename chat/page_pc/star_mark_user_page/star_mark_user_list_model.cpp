#include "page_pc/star_mark_user_page/star_mark_user_list_model.h"

#include "page_pc/star_mark_user_page/star_mark_user_page.h"
#include "res/theme_manager.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QPainterPath>

namespace {

QString smuText(const std::optional<std::string>& s) {
  return QString::fromStdString(s.value_or(std::string()));
}

}  // namespace

int StarMarkUserListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(cards_.size());
}

QVariant StarMarkUserListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= int(cards_.size()))
    return {};
  const CardInfo& card = cards_[std::size_t(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return StarMarkUserPagePage::nameText(card);
    case DepartmentRole:
      return StarMarkUserPagePage::departmentText(card);
    case SelectedRole:
      return !current_.isEmpty() && smuText(card.xmppId) == current_;
    case CardRole:
      return smuText(card.xmppId);
    default:
      return {};
  }
}

void StarMarkUserListModel::setCards(const std::vector<CardInfo>& cards) {
  const auto key = [](const CardInfo& c) { return c.xmppId.value_or(std::string()); };
  for (std::size_t i = 0; i < cards.size(); ++i) {
    const std::string k = key(cards[i]);
    if (i >= cards_.size() || key(cards_[i]) != k) {
      std::size_t j = i + 1;
      while (j < cards_.size() && key(cards_[j]) != k)
        ++j;
      if (j < cards_.size()) {
        beginMoveRows(QModelIndex(), int(j), int(j), QModelIndex(), int(i));
        CardInfo moved = std::move(cards_[j]);
        cards_.erase(cards_.begin() + std::ptrdiff_t(j));
        cards_.insert(cards_.begin() + std::ptrdiff_t(i), std::move(moved));
        endMoveRows();
      } else {
        beginInsertRows(QModelIndex(), int(i), int(i));
        cards_.insert(cards_.begin() + std::ptrdiff_t(i), cards[i]);
        endInsertRows();
        continue;
      }
    }
    if (cards_[i].toMap() != cards[i].toMap()) {
      cards_[i] = cards[i];
      emit dataChanged(index(int(i)), index(int(i)));
    }
  }
  if (cards_.size() > cards.size()) {
    beginRemoveRows(QModelIndex(), int(cards.size()), int(cards_.size()) - 1);
    cards_.resize(cards.size());
    endRemoveRows();
  }
}

void StarMarkUserListModel::setCurrent(const QString& xmppId) {
  if (xmppId == current_)
    return;
  const QString before = current_;
  current_ = xmppId;
  for (std::size_t i = 0; i < cards_.size(); ++i) {
    const QString id = smuText(cards_[i].xmppId);
    if (!id.isEmpty() && (id == before || id == xmppId))
      emit dataChanged(index(int(i)), index(int(i)), {SelectedRole});
  }
}

QSize StarMarkUserDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return QSize(option.rect.width(), 50);
}

void StarMarkUserDelegate::paint(QPainter* p,
                                 const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  const QWidget* w = option.widget;
  const QRect r = option.rect;
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  const bool selected = index.data(StarMarkUserListModel::SelectedRole).toBool();
  p->fillRect(r,
              selected ? ZVColors::getConvListBgColorSelected(w) : ZVColors::getConvListBgColor(w));
  // The avatar placeholder: a rounded tile with a head and shoulders.
  const QRectF avatar(r.left() + 15, r.top() + 10, 30, 30);
  static const QPixmap placeholder(QStringLiteral(":/assets/images/singleHeaderDefault.png"));
  QPainterPath clip;
  clip.addRoundedRect(avatar, 4, 4);
  p->setClipPath(clip);
  if (!placeholder.isNull()) {
    p->drawPixmap(avatar.toRect(), placeholder);
  } else {
    p->fillRect(avatar, QColor(0xB0, 0xBE, 0xC5));
    p->setPen(Qt::NoPen);
    p->setBrush(QColor(255, 255, 255, 230));
    p->drawEllipse(QPointF(avatar.center().x(), avatar.top() + 11), 3.5, 3.5);
    p->drawEllipse(QRectF(avatar.center().x() - 5, avatar.top() + 16, 10, 9));
  }
  p->setClipping(false);
  const int textLeft = int(avatar.right()) + 10;
  const int textWidth = r.right() - textLeft - 10;
  QFont f = option.font;
  f.setPixelSize(14);
  p->setFont(f);
  p->setPen(ZVColors::getConvListTitleColor(w));
  const QFontMetrics fm(f);
  p->drawText(QRect(textLeft, r.top() + 7, textWidth, 18), Qt::AlignLeft | Qt::AlignVCenter,
              fm.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, textWidth));
  f.setPixelSize(12);
  p->setFont(f);
  p->setPen(ZVColors::getConvListLastmsgColor(w));
  const QFontMetrics fm2(f);
  p->drawText(QRect(textLeft, r.top() + 27, textWidth, 16), Qt::AlignLeft | Qt::AlignVCenter,
              fm2.elidedText(index.data(StarMarkUserListModel::DepartmentRole).toString(),
                             Qt::ElideRight, textWidth));
  // The thin divider under every row.
  p->setPen(ZVColors::isDark(w) ? QColor(0x33, 0x33, 0x33) : QColor(0xEE, 0xEE, 0xEE));
  p->drawLine(QPointF(r.left() + 15, r.bottom() + 0.5), QPointF(r.right(), r.bottom() + 0.5));
  p->restore();
}
