#include "module/message_list/message_list_view.h"

#include "module/message_list/bubble_selection.h"
#include "module/message_list/bubble_text_object.h"
#include "module/message_list/list_bubbles.h"
#include "module/message_list/message_gallery.h"
#include "module/message_list/message_list_record.h"
#include "module/message_list/selectable_region_state.h"
#include "module/message_list/special_text_spans.h"

#include "generated/l10n.h"
#include "models/conversation.h"
#include "models/zorvi_base_info.h"
#include "module/message_list/processors/message_bubbles.h"
#include "module/message_list/processors/message_menu_actions.h"
#include "module/message_list/processors/message_menu_popup.h"
#include "page_pc/home_page_pc/home_page_pc_action.h"
#include "res/theme_manager.h"
#include "tools/scheme_utils.h"
#include "tools/time_utils.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "views/color_change_animation.h"
#include "views/painted_icons.h"
#include "widgets/common_checkbox.h"
#include "widgets/emoji_runs.h"
#include "widgets/load_image.h"
#include "widgets/richtextfield/custom_text_selection_controls.h"
#include "widgets/water_mark_widget.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariantMap>
#include <QWheelEvent>

#include <functional>
#include <set>
#include <utility>

using MLState = MessageListComponentState;
namespace MLR = MessageListRules;

namespace {

// A tip at the list's right edge: a white box with rounded left corners and a
// soft shadow that takes a tap.
class MlTip : public QLabel {
 public:
  MlTip(const QString& name, int top, std::function<void()> tapped, QWidget* parent)
      : QLabel(parent), top_(top), tapped_(std::move(tapped)) {
    setObjectName(name);
    setTextFormat(Qt::RichText);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(
        QStringLiteral("background:white;border-top-left-radius:20px;"
                       "border-bottom-left-radius:20px;padding:0 14px"));
    setFixedHeight(40);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 1);
    shadow->setColor(QColor(0, 0, 0, 40));
    setGraphicsEffect(shadow);
    hide();
  }
  int top() const { return top_; }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && tapped_)
      tapped_();
  }

 private:
  int top_;
  std::function<void()> tapped_;
};

constexpr int kMlAvatar = 36;
constexpr int kMlMargin = 12;   // row edge to avatar
constexpr int kMlGap = 8;       // avatar to bubble
constexpr int kMlPadding = 10;  // inside a bubble
constexpr int kMlTimeLine = 28;
constexpr int kMlNameLine = 18;
constexpr int kMlStatus = 16;
constexpr int kMlRowSpacing = 8;
constexpr int kMlBox = CommonCheckBox::kSize;
constexpr int kMlTodo = 16;
constexpr int kMlAvatarRadius = 6;
constexpr int kMlLongPressMs = 500;
constexpr int kMlTapSlop = 2;  // a mouse that moves further neither taps nor long-presses
constexpr int kMlTodoGap = 4;

QString mlQ(const std::optional<std::string>& s) {
  return QString::fromStdString(s.value_or(std::string()));
}

// A lone picture, photos, stickers and videos have no bubble of their own.
bool mlBare(const DialogueProvider& r) {
  const std::int64_t t = r.type.value_or(1);
  if (t == 32)
    return MessageBubbles::isBare(r);
  if (t == 3 || t == 30)
    return true;
  return t == 1 && r.mixContent && r.mixContent->size() == 1 &&
         r.mixContent->front().type() == QLatin1String("image");
}

}  // namespace

// ---- the model ----

QString MessageRowModel::keyOf(const DialogueProvider& row) {
  const QString id = mlQ(row.msgid);
  if (!id.isEmpty())
    return id;
  return QStringLiteral("#") + QString::number(row.type.value_or(0));
}

int MessageRowModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(rows_.size());
}

QVariant MessageRowModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount())
    return {};
  const auto& r = rows_[std::size_t(index.row())];
  if (role == Qt::DisplayRole)
    return mlQ(r->content);
  if (role == RowRole)
    return keyOf(*r);
  return {};
}

void MessageRowModel::setRows(const DialogueRows& next) {
  std::set<QString> nextKeys;
  for (const auto& r : next)
    nextKeys.insert(keyOf(*r));
  // Rows that left, from the bottom up so indices stay valid.
  for (int i = int(rows_.size()) - 1; i >= 0; --i) {
    if (nextKeys.count(keyOf(*rows_[std::size_t(i)])))
      continue;
    beginRemoveRows({}, i, i);
    rows_.erase(rows_.begin() + i);
    endRemoveRows();
    ++stats_.removes;
  }
  // The rows that stayed keep their order in a message list; anything else
  // is taken out and put back in its place.
  std::size_t j = 0;
  for (std::size_t i = 0; i < next.size(); ++i) {
    const QString key = keyOf(*next[i]);
    if (j < rows_.size() && keyOf(*rows_[j]) == key) {
      if (rows_[j] != next[i]) {
        rows_[j] = next[i];
        ++stats_.changes;
        emit dataChanged(index(int(j)), index(int(j)));
      }
      ++j;
      continue;
    }
    // Is it further down (out of order)? Remove that copy first.
    for (std::size_t k = j + 1; k < rows_.size(); ++k) {
      if (keyOf(*rows_[k]) == key) {
        beginRemoveRows({}, int(k), int(k));
        rows_.erase(rows_.begin() + std::ptrdiff_t(k));
        endRemoveRows();
        ++stats_.removes;
        break;
      }
    }
    beginInsertRows({}, int(j), int(j));
    rows_.insert(rows_.begin() + std::ptrdiff_t(j), next[i]);
    endInsertRows();
    ++stats_.inserts;
    ++j;
  }
  while (rows_.size() > next.size()) {
    const int last = int(rows_.size()) - 1;
    beginRemoveRows({}, last, last);
    rows_.pop_back();
    endRemoveRows();
    ++stats_.removes;
  }
}

// ---- the cell ----

struct MessageCellDelegate::Cached {
  const DialogueProvider* row = nullptr;  // the row object the entry was made for
  std::int64_t status = 0, readFlag = 0;
  bool showTime = false;
  bool selectMode = false, todo = false;
  int width = -1;
  MessageCellLayout layout;
  std::unique_ptr<QTextDocument> doc;
};

namespace {

void mlInsertLink(QTextCursor& cur, const QString& text, const QString& href) {
  QTextCharFormat link;
  link.setAnchor(true);
  link.setAnchorHref(href);
  link.setForeground(QColor(0x33, 0x7A, 0xE8));
  link.setFontUnderline(true);
  cur.insertText(text, link);
}

// Plain text with its links, mail addresses and the two mentions (everyone and
// the signed-in user, in red one size larger).
void mlInsertSpans(QTextCursor& cur, const QString& text, const QTextCharFormat& plain) {
  for (const TextSpan& span : SpecialTextSpans::split(text, ZorviBaseInfo::_instance().nickName)) {
    switch (span.kind) {
      case TextSpan::Kind::url:
      case TextSpan::Kind::mail:
        mlInsertLink(cur, span.text, span.href);
        break;
      case TextSpan::Kind::mention: {
        QTextCharFormat red = plain;
        red.setForeground(QColor(0xF4, 0x43, 0x36));
        QFont f = cur.document()->defaultFont();
        f.setPixelSize(f.pixelSize() + 1);
        red.setFont(f);
        cur.insertText(span.text, red);
        break;
      }
      case TextSpan::Kind::text:
        emoji_runs::insert(cur, span.text, plain);
        break;
    }
  }
}

}  // namespace

MessageCellDelegate::MessageCellDelegate(QObject* parent) : QStyledItemDelegate(parent) {}
MessageCellDelegate::~MessageCellDelegate() = default;

void MessageCellDelegate::forget(const QString& key) {
  cache_.remove(key);
}

QTextDocument* MessageCellDelegate::document(const DialogueProvider& row) const {
  auto& c = cache_[MessageRowModel::keyOf(row)];
  if (!c)
    c = std::make_shared<Cached>();
  if (c->doc && c->row == &row)
    return c->doc.get();
  c->row = &row;
  c->width = -1;
  c->doc = std::make_unique<QTextDocument>();
  QTextDocument* d = c->doc.get();
  QFont f;
  f.setPixelSize(14);
  d->setDefaultFont(f);
  d->setDocumentMargin(0);
  BubbleTextObject::install(d);
  QTextCursor cur(d);
  QTextCharFormat plain;
  if (!row.mixContent || row.mixContent->empty()) {
    mlInsertSpans(cur, mlQ(row.content), plain);
    return d;
  }
  for (const TextPart& part : *row.mixContent) {
    const QString type = part.type();
    if (type == QLatin1String("url")) {
      mlInsertLink(cur, part.value(), part.value());
      cur.insertText(QStringLiteral(" "), plain);
    } else if (type == QLatin1String("emoticon")) {
      const ListBubbles::Emoticon e = ListBubbles::emoticon(part);
      if (e.kind == ListBubbles::Emoticon::Kind::picture)
        BubbleTextObject::insertEmoticon(cur, part.value(), e.source, e.big);
      else if (e.kind == ListBubbles::Emoticon::Kind::text)
        emoji_runs::insert(cur, part.value(), plain);
    } else if (type == QLatin1String("image")) {
      BubbleTextObject::insertPicture(cur, ListBubbles::pictureSource(part, row),
                                      ListBubbles::pictureSize(part));
    } else {
      // Text, mentions, emoticon tokens that no package draws: as text, its
      // links and mail addresses tappable.
      mlInsertSpans(cur, part.value(), plain);
    }
  }
  return d;
}

MessageCellLayout MessageCellDelegate::layout(const DialogueProvider& row, int width) const {
  QTextDocument* doc = document(row);
  auto& c = cache_[MessageRowModel::keyOf(row)];
  const bool todo = hasTodoFlag(row);
  if (c->width == width && c->status == row.status.value_or(2) &&
      c->readFlag == row.readFlag.value_or(0) && c->showTime == row.showTime &&
      c->selectMode == selectMode_ && c->todo == todo)
    return c->layout;
  ++computed_;
  MessageCellLayout L;
  int y = 0;
  const std::int64_t time = row.lastUpdateTime.value_or(0);
  if (row.showTime && time > 0) {
    L.timeLine = QRect(0, 0, width, kMlTimeLine);
    y = kMlTimeLine;
  }
  const std::int64_t direction = row.direction.value_or(0);
  L.bare = mlBare(row);
  if (direction != 0 && direction != 1) {
    L.middle = true;
    L.bubble = QRect(0, y, width, 24);
    L.text = L.bubble;
    L.height = y + 24 + kMlRowSpacing;
  } else {
    const bool own = direction == 1;
    const int column = std::max(0, width - 100);
    const int pad = L.bare ? 0 : kMlPadding;
    // A received bubble shares its column with the todo flag after it.
    const int todoRoom = todo && !own ? kMlTodo + kMlTodoGap : 0;
    const int maxText = std::max(20, column - kMlAvatar - kMlGap - kMlMargin - 2 * pad - todoRoom);
    QSizeF ts;
    if (const auto fixed = MessageBubbles::contentSize(row)) {
      ts = QSizeF(*fixed);
    } else if (const auto drawn = ListBubbles::contentSize(row, maxText)) {
      ts = QSizeF(*drawn);
    } else {
      doc->setTextWidth(-1);
      const int ideal = int(std::ceil(doc->idealWidth()));
      doc->setTextWidth(std::min(ideal, maxText));
      ts = doc->size();
    }
    const int bw = int(std::ceil(ts.width())) + 2 * pad;
    const int bh = int(std::ceil(ts.height())) + 2 * pad;
    // In select mode a received cell starts with its check box.
    const int lead = selectMode_ && !own ? kMlBox + kMlGap : 0;
    L.avatar = own ? QRect(width - kMlMargin - kMlAvatar, y, kMlAvatar, kMlAvatar)
                   : QRect(kMlMargin + lead, y, kMlAvatar, kMlAvatar);
    int by = y;
    if (!own) {
      L.name = QRect(L.avatar.right() + 1 + kMlGap, y, std::max(0, column - kMlAvatar - 120),
                     kMlNameLine);
      by += kMlNameLine;
    }
    const int bx = own ? L.avatar.left() - kMlGap - bw : L.avatar.right() + 1 + kMlGap;
    L.bubble = QRect(bx, by, bw, bh);
    L.text = L.bubble.adjusted(pad, pad, -pad, -pad);
    if (todo) {
      // After a received bubble, centred on it; before an own one, at its top.
      L.todo = own ? QRect(bx - kMlTodoGap - kMlTodo, by, kMlTodo, kMlTodo)
                   : QRect(L.bubble.right() + 1 + kMlTodoGap, L.bubble.center().y() - kMlTodo / 2,
                           kMlTodo, kMlTodo);
    }
    const std::int64_t status = row.status.value_or(2);
    int start = own ? (todo ? L.todo.left() : bx) : 0;  // an own cell's leftmost part
    if (own) {
      if (status == 1)
        L.state = MessageCellLayout::State::sending;
      else if (status == 0)
        L.state = MessageCellLayout::State::failed;
      else if ((status & 2) && row.conversationType == 0)
        L.state = (row.readFlag.value_or(0) & 2) ? MessageCellLayout::State::read
                                                 : MessageCellLayout::State::unread;
      if (L.state != MessageCellLayout::State::none) {
        L.status =
            QRect(start - 4 - kMlStatus, L.bubble.bottom() + 1 - kMlStatus, kMlStatus, kMlStatus);
        start = L.status.left();
      }
    }
    const int bottom = std::max(L.avatar.bottom(), L.bubble.bottom());
    if (selectMode_) {
      const int cy = (y + bottom + 1) / 2 - kMlBox / 2;
      L.selectBox = own ? QRect(start - kMlGap - kMlBox, cy, kMlBox, kMlBox)
                        : QRect(kMlMargin, cy, kMlBox, kMlBox);
    }
    L.height = bottom + 1 + kMlRowSpacing;
  }
  c->width = width;
  c->status = row.status.value_or(2);
  c->readFlag = row.readFlag.value_or(0);
  c->showTime = row.showTime;
  c->selectMode = selectMode_;
  c->todo = todo;
  c->layout = L;
  return L;
}

void MessageCellDelegate::setSelectMode(bool on, const DialogueRows& selected) {
  selectMode_ = on;
  selected_.clear();
  for (const auto& r : selected)
    selected_.insert(r.get());
}

bool MessageCellDelegate::isSelected(const DialogueProvider& row) const {
  return selected_.count(&row) != 0;
}

bool MessageCellDelegate::hasTodoFlag(const DialogueProvider& row) {
  if (!row.todoStatus)
    return false;
  const TodoStatus& t = *row.todoStatus;
  return t.completeStatus == 0 && t.deleteStatus == 0 && t.source && *t.source != 0;
}

QPixmap MessageCellDelegate::avatarOf(const DialogueProvider& row) const {
  const QString src = mlQ(row.headsrc);
  const bool network =
      src.startsWith(QLatin1String("https://")) || src.startsWith(QLatin1String("http://"));
  if (network) {
    if (auto it = avatars_.constFind(src); it != avatars_.constEnd())
      return *it;
    // Loads through the image cache; the list repaints once it is there.
    const QImage picture = BubblePictures::instance().image(src);
    if (!picture.isNull()) {
      const QPixmap drawn = QPixmap::fromImage(load_image::compose(
          picture, QSize(kMlAvatar, kMlAvatar), BoxFit::cover, kMlAvatarRadius));
      avatars_.insert(src, drawn);
      return drawn;
    }
  }
  // The packaged placeholder of a group or a person, else the painted one.
  const bool group = row.chatType == 1;
  const QString key = group ? QStringLiteral("#group") : QStringLiteral("#single");
  if (auto it = avatars_.constFind(key); it != avatars_.constEnd())
    return *it;
  const QImage asset = BubblePictures::instance().image(
      group ? QStringLiteral("assets/images/groupHeaderDefault.png")
            : QStringLiteral("assets/images/singleHeaderDefault.png"));
  const QPixmap placeholder =
      asset.isNull() ? painted_icons::avatarPlaceholder(kMlAvatar, group, false)
                     : QPixmap::fromImage(load_image::compose(asset, QSize(kMlAvatar, kMlAvatar),
                                                              BoxFit::cover, kMlAvatarRadius));
  avatars_.insert(key, placeholder);
  return placeholder;
}

QSize MessageCellDelegate::sizeHint(const QStyleOptionViewItem& o, const QModelIndex& i) const {
  const auto* m = static_cast<const MessageRowModel*>(i.model());
  return QSize(o.rect.width(), layout(*m->at(i.row()), o.rect.width()).height);
}

QColor MessageCellDelegate::highlightAt(const std::string& msgid, std::int64_t nowMs) const {
  if (highlightId_.isEmpty() || msgid != highlightId_.toStdString())
    return Qt::transparent;
  const std::int64_t t = nowMs - highlightSince_;
  if (t < 0 || t >= ColorChangeAnimation::kDurationMs)
    return Qt::transparent;
  return ColorChangeAnimation::lerp(QColor::fromRgba(ColorChangeAnimation::kBeginColor),
                                    Qt::transparent,
                                    double(t) / double(ColorChangeAnimation::kDurationMs));
}

void MessageCellDelegate::paint(QPainter* p,
                                const QStyleOptionViewItem& o,
                                const QModelIndex& i) const {
  const auto* m = static_cast<const MessageRowModel*>(i.model());
  const DialogueProvider& row = *m->at(i.row());
  const QWidget* w = o.widget;
  const bool dark = ZVColors::isDark(w);
  const MessageCellLayout L = layout(row, o.rect.width());
  if (!highlightId_.isEmpty()) {
    const QColor flash =
        highlightAt(row.msgid.value_or(std::string()), platform::async::Clock::current().nowMs());
    if (flash.alpha() > 0)
      p->fillRect(o.rect, flash);
  }
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  p->translate(o.rect.topLeft());
  const QColor grey = ZVColors::getConvListLastmsgColor(w);
  QFont small = o.font;
  small.setPixelSize(12);
  if (!L.timeLine.isEmpty()) {
    p->setFont(small);
    p->setPen(grey);
    p->drawText(L.timeLine, Qt::AlignCenter,
                TimeUtils::formatTimestamp(row.lastUpdateTime.value_or(0)));
  }
  const std::int64_t type = row.type.value_or(1);
  if (L.middle) {
    QFont f = o.font;
    f.setPixelSize(13);
    p->setFont(f);
    if (MLR::processorFor(type) == MessageProcessorKind::unread) {
      const QString t = QStringLiteral("以下为新消息");
      const int tw = QFontMetrics(f).horizontalAdvance(t);
      const int cx = L.bubble.center().x();
      const int cy = L.bubble.center().y();
      p->setPen(QPen(grey, 0.5));
      p->drawLine(QPointF(kMlMargin, cy), QPointF(cx - tw / 2.0 - 10, cy));
      p->drawLine(QPointF(cx + tw / 2.0 + 10, cy), QPointF(L.bubble.right() - kMlMargin, cy));
      p->setPen(dark ? QColor(0xDD, 0xDD, 0xDD) : QColor(0x22, 0x22, 0x22));
      p->drawText(L.bubble, Qt::AlignCenter, t);
    } else if (MLR::processorFor(type) == MessageProcessorKind::revoke) {
      ListBubbles::paintRecall(p, row, L.bubble, w);
    } else {
      p->setPen(grey);
      p->drawText(L.bubble, Qt::AlignCenter, mlQ(row.content));
    }
    p->restore();
    return;
  }
  if (!L.selectBox.isEmpty())
    CommonCheckBox::paintBox(*p, QRectF(L.selectBox), isSelected(row));
  p->drawPixmap(L.avatar, avatarOf(row));
  const QString name = mlQ(row.name).isEmpty() ? mlQ(row.mFrom) : mlQ(row.name);
  if (!L.name.isEmpty()) {
    p->setFont(small);
    p->setPen(grey);
    p->drawText(L.name, Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(small).elidedText(name, Qt::ElideRight, L.name.width()));
  }
  const bool own = row.direction.value_or(0) == 1;
  if (!L.bare) {
    const QColor bg = own ? (dark ? QColor(0xFF367D7E) : QColor(0xFFC4F4F1))
                          : (dark ? QColor(0xFF2C2C2C) : QColor(Qt::white));
    QPainterPath bubble;
    bubble.addRoundedRect(L.bubble, 6, 6);
    p->fillPath(bubble, bg);
  }
  QTextDocument* doc = document(row);
  if (MessageBubbles::contentSize(row)) {
    MessageBubbles::paint(p, row, L.text, w);
    doc = nullptr;
  } else if (ListBubbles::contentSize(row, L.text.width())) {
    ListBubbles::paint(p, row, L.text, w);
    doc = nullptr;
  }
  if (doc) {
    doc->setTextWidth(L.text.width());
    p->save();
    p->translate(L.text.topLeft());
    QAbstractTextDocumentLayout::PaintContext ctx;
    ctx.palette.setColor(QPalette::Text, ZVColors::getConvListTitleColor(w));
    ctx.clip = QRectF(0, 0, L.text.width(), L.text.height());
    if (selection_ && selection_->hasSelection() &&
        selection_->focused() == MessageRowModel::keyOf(row)) {
      const auto [from, to] = selection_->range();
      QAbstractTextDocumentLayout::Selection sel;
      sel.cursor = QTextCursor(doc);
      sel.cursor.setPosition(from);
      sel.cursor.setPosition(to, QTextCursor::KeepAnchor);
      sel.format.setBackground(dark ? QColor(0x3A, 0x6E, 0xA5) : QColor(0xB4, 0xD5, 0xFE));
      ctx.selections.append(sel);
    }
    doc->documentLayout()->draw(p, ctx);
    p->restore();
  }
  if (!L.todo.isEmpty())
    painted_icons::paintTodoFlag(p, L.todo);
  switch (L.state) {
    case MessageCellLayout::State::sending: {
      p->setPen(QPen(grey, 2));
      p->drawArc(L.status.adjusted(2, 2, -2, -2), 90 * 16, 270 * 16);
      break;
    }
    case MessageCellLayout::State::failed: {
      p->setPen(Qt::NoPen);
      p->setBrush(QColor(0xFFEB524A));
      p->drawEllipse(L.status);
      p->setPen(Qt::white);
      p->setFont(small);
      p->drawText(L.status, Qt::AlignCenter, QStringLiteral("!"));
      break;
    }
    case MessageCellLayout::State::unread:
    case MessageCellLayout::State::read: {
      const bool read = L.state == MessageCellLayout::State::read;
      p->setPen(QPen(read ? QColor(0xFFBFBFBF) : QColor(0xFF00C1BA), 1.5));
      p->setBrush(Qt::NoBrush);
      p->drawEllipse(L.status.adjusted(2, 2, -2, -2));
      if (read) {
        const QRectF r = L.status.adjusted(5, 5, -5, -5);
        p->drawLine(QPointF(r.left(), r.center().y()), QPointF(r.center().x(), r.bottom()));
        p->drawLine(QPointF(r.center().x(), r.bottom()), QPointF(r.right(), r.top()));
      }
      break;
    }
    case MessageCellLayout::State::none:
      break;
  }
  p->restore();
}

// ---- the view ----

MessageListView::MessageListView()
    : selection_(std::make_unique<BubbleSelection>(
          [this](const QString& key) { return documentOf(key); })) {
  // The selected text and the region of the bubble whose focus changed reach
  // the desktop home, whose copy and select-all keys act on them.
  selection_->setChanged([this](const std::optional<QString>& text) {
    dispatchOutsideRender(
        HomePagePcActionCreator::setMessageListSelectionText(text.value_or(QString())));
  });
  selection_->setFocusChanged([this](const QString& msgid, bool) {
    if (!region_ || region_->msgid() != msgid)
      region_ = std::make_shared<BelmoSelectableRegionState>(
          msgid, [view = QPointer<MessageListView>(this)](const QString& id) {
            if (view)
              view->selectAllOf(id);
          });
    dispatchOutsideRender(HomePagePcActionCreator::setSelectableRegionState(region_));
  });
}

void MessageListView::dispatchOutsideRender(const platform::pages::Action& a) {
  if (!rendering_) {
    dispatch(a);
    return;
  }
  // A selection that render() drops is reported once the store's update is over.
  QTimer::singleShot(0, this, [this, a] {
    if (context().isAlive())
      dispatch(a);
  });
}

void MessageListView::selectAllOf(const QString& msgid) {
  selection_->selectAllOf(msgid);
  list_->viewport()->update();
}

void MessageListView::copyRich(const QString& selected) {
  // The plain text first, then the chat markup of it as the rich copy.
  QString plain = selected;
  plain.remove(QChar(0x200B));
  if (plain.isEmpty())
    return;
  QGuiApplication::clipboard()->setText(plain);
  const QString markup = ChatTextHelper::textToHtml(plain);
  if (!markup.isEmpty())
    platform::async::spawn([markup]() -> QCoro::Task<void> {
      co_await CustomTextSelectionControls::copyAndCutToClipboard(markup);
    }());
}

MessageListView::~MessageListView() = default;

QTextDocument* MessageListView::documentOf(const QString& key) const {
  if (!model_)
    return nullptr;
  for (int i = model_->rowCount() - 1; i >= 0; --i)
    if (MessageRowModel::keyOf(*model_->at(i)) == key)
      return delegate_->document(*model_->at(i));
  return nullptr;
}

QRect MessageListView::textRectOf(const QString& key) const {
  for (int i = model_->rowCount() - 1; i >= 0; --i) {
    if (MessageRowModel::keyOf(*model_->at(i)) != key)
      continue;
    const QRect cell = list_->visualRect(model_->index(i));
    return delegate_->layout(*model_->at(i), cell.width()).text.translated(cell.topLeft());
  }
  return {};
}

bool MessageListView::routeMouse(QEvent* e) {
  const auto* me = static_cast<QMouseEvent*>(e);
  const QPoint pos = me->position().toPoint();
  switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      if (me->button() != Qt::LeftButton)
        return false;
      const QModelIndex i = list_->indexAt(pos);
      QString key;
      QRect text;
      if (i.isValid()) {
        const DialogueProvider& row = *model_->at(i.row());
        if (MLR::processorFor(row.type.value_or(1)) == MessageProcessorKind::text && !mlBare(row)) {
          key = MessageRowModel::keyOf(row);
          text = textRectOf(key);
        }
      }
      if (key.isEmpty() || !text.contains(pos)) {
        selection_->clear();  // a tap beside the text clears the selection
      } else if (e->type() == QEvent::MouseButtonDblClick) {
        selection_->doubleClick(key);
      } else {
        list_->setFocus(Qt::MouseFocusReason);
        selection_->press(key, QPointF(pos - text.topLeft()));
      }
      list_->viewport()->update();
      return false;
    }
    case QEvent::MouseMove: {
      if (!(me->buttons() & Qt::LeftButton) || selection_->focused().isEmpty())
        return false;
      const QRect text = textRectOf(selection_->focused());
      if (text.isNull())
        return false;
      // Past the bubble's edges the edge stays on its first or last line.
      QPointF at(pos - text.topLeft());
      at.setY(std::clamp<qreal>(at.y(), 0, std::max(0, text.height() - 1)));
      selection_->drag(at);
      list_->viewport()->update();
      return false;
    }
    case QEvent::MouseButtonRelease:
      if (me->button() == Qt::LeftButton)
        selection_->release();
      return false;
    default:
      return false;
  }
}

bool MessageListView::routeKey(QEvent* e) {
  const auto* ke = static_cast<QKeyEvent*>(e);
  if (ke->matches(QKeySequence::Copy)) {
    if (const auto text = selection_->selectedText())
      copyRich(*text);
    return true;
  }
  if (ke->matches(QKeySequence::SelectAll)) {
    selection_->selectAll();
    list_->viewport()->update();
    return true;
  }
  // The platform's selection-extending keys.
  using G = BubbleSelection::Granularity;
  struct Extension {
    QKeySequence::StandardKey key;
    std::optional<G> granularity;  // none: to the adjacent line
    bool forward;
  };
  static const Extension extensions[] = {
      {QKeySequence::SelectNextChar, G::character, true},
      {QKeySequence::SelectPreviousChar, G::character, false},
      {QKeySequence::SelectNextWord, G::word, true},
      {QKeySequence::SelectPreviousWord, G::word, false},
      {QKeySequence::SelectEndOfLine, G::line, true},
      {QKeySequence::SelectStartOfLine, G::line, false},
      {QKeySequence::SelectEndOfDocument, G::document, true},
      {QKeySequence::SelectStartOfDocument, G::document, false},
      {QKeySequence::SelectNextLine, std::nullopt, true},
      {QKeySequence::SelectPreviousLine, std::nullopt, false},
  };
  for (const Extension& x : extensions) {
    if (!ke->matches(x.key))
      continue;
    const bool moved = x.granularity ? selection_->extend(*x.granularity, x.forward)
                                     : selection_->extendVertically(x.forward);
    if (moved)
      list_->viewport()->update();
    return moved;
  }
  return false;
}

void MessageListView::build() {
  setObjectName(QStringLiteral("messageListView"));
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  list_ = new QListView(this);
  list_->setObjectName(QStringLiteral("messageListRows"));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setUniformItemSizes(false);
  list_->setResizeMode(QListView::Adjust);
  list_->verticalScrollBar()->setSingleStep(20);
  // Cells are laid out to the viewport's width: nothing to scroll sideways to.
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  model_ = new MessageRowModel(list_);
  delegate_ = new MessageCellDelegate(list_);
  list_->setModel(model_);
  list_->setItemDelegate(delegate_);
  delegate_->setSelection(selection_.get());
  list_->viewport()->installEventFilter(this);
  list_->installEventFilter(this);
  list_->setFocusPolicy(Qt::ClickFocus);
  // A picture that has loaded is drawn at once (sizes do not change).
  connect(&BubblePictures::instance(), &BubblePictures::loaded, list_->viewport(),
          [vp = list_->viewport()] { vp->update(); });
  v->addWidget(list_);
  spinner_ = new QLabel(QStringLiteral("…"), this);
  spinner_->setAlignment(Qt::AlignCenter);
  spinner_->setObjectName(QStringLiteral("loadingSpinner"));
  spinner_->setFixedHeight(0);
  v->insertWidget(0, spinner_);
  unreadTip_ = new MlTip(
      QStringLiteral("unreadTip"), 10,
      [this] {
        dispatch(platform::pages::makeAction(MessageListComponentAction::scrollToUnreadBoundary));
        dispatch(
            platform::pages::makeAction(MessageListComponentAction::switchUnreadTipsShow, false));
      },
      this);
  atMeTip_ = new MlTip(
      QStringLiteral("atMeTip"), 60,
      [this] {
        dispatch(platform::pages::makeAction(MessageListComponentAction::scrollToLastAtMeMessage));
      },
      this);
  backToLatest_ = new QPushButton(this);
  backToLatest_->setObjectName(QStringLiteral("backToLatest"));
  backToLatest_->setCursor(Qt::PointingHandCursor);
  backToLatest_->setStyleSheet(
      QStringLiteral("QPushButton{background:white;color:#367D7E;border:none;border-radius:16px;"
                     "padding:6px 14px}"));
  backToLatest_->hide();
  connect(backToLatest_, &QPushButton::clicked, this, [] {
    EventBus::instance().commit(QStringLiteral("message_history_status"),
                                QVariantMap{{QStringLiteral("isHistoryStatus"), false},
                                            {QStringLiteral("isReload"), true}});
  });
  connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int) {
    // A scroll made while rendering (a located message) loads once the
    // render is over, from where the list then stands.
    if (rendering_) {
      QTimer::singleShot(0, this, [this] { loadAtEdges(); });
      return;
    }
    loadAtEdges();
  });
}

void MessageListView::resizeEvent(QResizeEvent* e) {
  platform::pages::View<MLState>::resizeEvent(e);
  placeOverlays();
}

void MessageListView::placeOverlays() {
  if (!list_)
    return;
  if (watermark_) {
    watermark_->setGeometry(list_->geometry());
    watermark_->raise();
  }
  for (QLabel* tip : {unreadTip_, atMeTip_}) {
    tip->move(width() - tip->width(), static_cast<MlTip*>(tip)->top());
    tip->raise();
  }
  backToLatest_->adjustSize();
  backToLatest_->move(width() - backToLatest_->width() - 10,
                      height() - backToLatest_->height() - 10);
  backToLatest_->raise();
}

void MessageListView::updateWatermark() {
  // The signed-in user's name, tiled over the rows under the tips; clicks go
  // through to the list. Faint in the light theme, fully transparent (nothing
  // shows) in the dark one.
  const QString name = ZorviBaseInfo::_instance().userName;
  const QColor ink =
      ZVColors::isDark(this) ? QColor::fromRgba(0x00FFFFFF) : QColor::fromRgba(0x0A000000);
  if (watermark_ && name == watermarkText_ &&
      watermark_->palette().color(QPalette::WindowText) == ink)
    return;
  watermarkText_ = name;
  delete watermark_;
  TextStyle style;
  style.fontSize = 18;
  style.color = ink;
  watermark_ = new Watarmark(4, 4, name, style, this);
  watermark_->setObjectName(QStringLiteral("messageListWatermark"));
  watermark_->show();
}

void MessageListView::loadAtEdges() {
  const int value = list_->verticalScrollBar()->value();
  if (value <= 5 && viewDidLoad_)
    maybeLoadOlder();
  if (value >= list_->verticalScrollBar()->maximum() - 100)
    maybeLoadNewer();
}

void MessageListView::maybeLoadOlder() {
  if (isLoading_ || atEnd_)
    return;
  isLoading_ = true;  // a second trigger before the reducer ran sees it set
  dispatch(MessageListActions::onLoading(true));
  if (historyState_)
    dispatch(platform::pages::makeAction(MessageListComponentAction::loadMoreMsgUpHistoryStatus));
  else if (selectRecoder_)
    dispatch(platform::pages::makeAction(MessageListComponentAction::loadTopMoreMsgRecoder));
  else
    dispatch(MessageListActions::loadMoreHistory());
}

void MessageListView::maybeLoadNewer() {
  if (historyState_) {
    if (!historyBottomMore_ || isLoading_)
      return;
    isLoading_ = true;
    dispatch(MessageListActions::onLoading(true));
    dispatch(platform::pages::makeAction(MessageListComponentAction::loadMoreMsgDownHistoryStatus));
  } else if (selectRecoder_ && !bottomLoading_) {
    bottomLoading_ = true;
    dispatch(platform::pages::makeAction(MessageListComponentAction::onBottomLoading, true));
    dispatch(platform::pages::makeAction(MessageListComponentAction::loadBottomMoreMsgRecoder));
  }
}

void MessageListView::openMenuAt(QPoint pos) {
  const QModelIndex at = list_->indexAt(pos);
  if (!at.isValid())
    return;
  const DialoguePtr row = model_->at(at.row());
  const QRect cell = list_->visualRect(at);
  const MessageCellLayout L = delegate_->layout(*row, cell.width());
  const QPoint inCell = pos - cell.topLeft();
  const QPoint here = list_->viewport()->mapTo(this, pos);
  MessageMenuService service{this, [this](platform::pages::Action a) { dispatch(std::move(a)); }};
  const std::int64_t t = row->type.value_or(1);
  if (!L.middle && L.avatar.contains(inCell)) {
    platform::async::spawn(MessageMenuPopup::showAvatarClickMenu(service, row, here));
  } else if (L.middle || !L.bubble.contains(inCell)) {
    return;
  } else if (t == 1 || t == 3 || t == 12 || t == 30) {
    QTextDocument* doc =
        MessageBubbles::contentSize(*row) || ListBubbles::contentSize(*row, L.text.width())
            ? nullptr
            : delegate_->document(*row);
    std::optional<BubbleTextObject::Picture> picture;
    if (doc) {
      doc->setTextWidth(L.text.width());
      picture = BubbleTextObject::pictureAt(*doc, QPointF(inCell - L.text.topLeft()));
    }
    if (picture) {
      // A picture inside the text gets the picture's menu; a copy from it
      // copies that picture alone.
      const QString markup =
          ChatTextHelper::textToImgHtml(picture->source, std::int64_t(picture->size.width()),
                                        std::int64_t(picture->size.height()));
      platform::async::spawn(
          MessageMenuPopup::showRightClickMenu(service, row, here, picture->source, false, markup));
    } else {
      // The text bubble's own menu; the selection made in it stays for copying.
      MessageMenuPopup::showInMessageMenu(service, selection_.get(), row, here);
    }
  } else {
    platform::async::spawn(MessageMenuPopup::showRightClickMenu(service, row, here));
  }
}

void MessageListView::pressCell(QMouseEvent* e) {
  longPress_.stop();
  longPressed_ = false;
  pressAt_ = e->position().toPoint();
  pressed_ = QPersistentModelIndex(list_->indexAt(pressAt_));
  if (!pressed_.isValid() || e->button() != Qt::LeftButton)
    return;
  const DialoguePtr row = model_->at(pressed_.row());
  const QRect cell = list_->visualRect(pressed_);
  const MessageCellLayout L = delegate_->layout(*row, cell.width());
  const QPointingDevice* device = e->pointingDevice();
  // Select mode's layer over the row takes the press; otherwise a press on
  // the todo flag with the primary button alone completes the todo.
  if (!selectMode_ && L.todo.contains(pressAt_ - cell.topLeft()) &&
      e->buttons() == Qt::LeftButton && device &&
      device->type() != QInputDevice::DeviceType::Unknown)
    platform::async::spawn(MessageMenuActions::handleCompleteTodo(row));
  longPress_.start(kMlLongPressMs, [this] {
    if (!pressed_.isValid() || !context().isAlive())
      return;
    longPressed_ = true;
    selection_->release();
    MessageMenuService service{this, [this](platform::pages::Action a) { dispatch(std::move(a)); }};
    platform::async::spawn(MessageMenuPopup::showPopupMenuInMessage(
        pressed_.row(), list_->viewport()->mapTo(this, pressAt_), context().state(), service));
  });
}

void MessageListView::releaseCell(QMouseEvent* e) {
  longPress_.stop();
  if (e->button() != Qt::LeftButton || std::exchange(longPressed_, false))
    return;
  const QPoint pos = e->position().toPoint();
  const QModelIndex at = list_->indexAt(pos);
  if (!at.isValid())
    return;
  const QRect cell = list_->visualRect(at);
  const DialoguePtr row = model_->at(at.row());
  const MessageCellLayout L = delegate_->layout(*row, cell.width());
  const QPoint inCell = pos - cell.topLeft();
  const bool tap = at == pressed_ && (pos - pressAt_).manhattanLength() <= kMlTapSlop;
  if (selectMode_) {
    // The list's own rows (the unread line, the end of the history) are no
    // messages to select.
    if (tap && !MLR::isSynthetic(*row))
      toggleSelected(row);
    return;
  }
  if (tap && !L.middle && L.avatar.contains(inCell)) {
    MessageMenuService service{this, [this](platform::pages::Action a) { dispatch(std::move(a)); }};
    platform::async::spawn(
        MessageMenuPopup::showAvatarClickMenu(service, row, list_->viewport()->mapTo(this, pos)));
    return;
  }
  if (tap && L.state == MessageCellLayout::State::failed && L.status.contains(inCell)) {
    dispatch(platform::pages::makeAction(MessageListComponentAction::resendMessage, row));
    return;
  }
  auto send = [this](platform::pages::Action a) { dispatch(std::move(a)); };
  if (MessageBubbles::click(row, L.text, inCell, send, this) ||
      ListBubbles::click(*row, L.middle ? L.bubble : L.text, inCell, send))
    return;
  if (tap && !L.middle && L.text.contains(inCell))
    clickText(row, inCell - L.text.topLeft());
}

void MessageListView::clickText(const DialoguePtr& row, QPoint at) {
  if (MessageBubbles::contentSize(*row) || ListBubbles::contentSize(*row, 1 << 16))
    return;
  const QTextDocument* doc = delegate_->document(*row);
  // A link or mail address goes to the one scheme dispatcher, which decides
  // what may open; a picture opens the conversation's gallery.
  const QString href = doc->documentLayout()->anchorAt(at);
  if (!href.isEmpty()) {
    Log::d(QStringLiteral("onSpecialTextTap _openGallery"));
    SchemeUtils::sendScheme(href);
    return;
  }
  if (const auto picture = BubbleTextObject::pictureAt(*doc, at)) {
    Log::d(QStringLiteral("onSpecialTextTap _openGallery"));
    platform::async::spawn(MessageGallery::open(mlQ(row->xmppid), picture->source, QString(),
                                                picture->size.width(), picture->size.height()));
  }
}

void MessageListView::toggleSelected(const DialoguePtr& row) {
  // The same row object, as the list state holds it.
  const auto it = std::find(selected_.begin(), selected_.end(), row);
  if (it != selected_.end())
    selected_.erase(it);
  else
    selected_.push_back(row);
  delegate_->setSelectMode(true, selected_);
  list_->viewport()->update();
  dispatch(platform::pages::makeAction(MessageListComponentAction::updateSelectedMsgs, selected_));
}

void MessageListView::showCellTip(QHelpEvent* e) {
  const QModelIndex at = list_->indexAt(e->pos());
  if (at.isValid() && !selectMode_) {
    const QRect cell = list_->visualRect(at);
    const MessageCellLayout L = delegate_->layout(*model_->at(at.row()), cell.width());
    if (L.todo.contains(e->pos() - cell.topLeft())) {
      QToolTip::showText(e->globalPos(), S::current().complete_todo(), list_->viewport(),
                         L.todo.translated(cell.topLeft()));
      return;
    }
  }
  QToolTip::hideText();
}

void MessageListView::relayoutForWidth(const QResizeEvent* e) {
  // The list lays out again on its own only when its height changes: the
  // cells' heights follow their width, so a new width means new heights.
  if (e->oldSize().width() == e->size().width() || e->oldSize().width() < 0)
    return;
  QScrollBar* bar = list_->verticalScrollBar();
  const bool atBottom = bar->value() >= bar->maximum();
  const int fromBottom = bar->maximum() - bar->value();
  list_->doItemsLayout();
  bar->setValue(atBottom ? bar->maximum() : bar->maximum() - fromBottom);
}

bool MessageListView::eventFilter(QObject* o, QEvent* e) {
  if (o == list_ && e->type() == QEvent::KeyPress && routeKey(e))
    return true;
  if (o == list_->viewport()) {
    switch (e->type()) {
      case QEvent::Resize:
        relayoutForWidth(static_cast<QResizeEvent*>(e));
        break;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::MouseButtonRelease:
        // Select mode's layer lies over the text: nothing to select in it.
        if (!selectMode_)
          routeMouse(e);
        break;
      case QEvent::ToolTip:
        showCellTip(static_cast<QHelpEvent*>(e));
        return true;
      default:
        break;
    }
    if (e->type() == QEvent::MouseButtonPress) {
      auto* me = static_cast<QMouseEvent*>(e);
      if (me->button() == Qt::RightButton && !selectMode_)
        openMenuAt(me->position().toPoint());
      if (!viewDidLoad_) {
        Log::f("onViewDidLoad by tap");
        dispatch(MessageListActions::onViewDidLoad(true));
      }
      pressCell(me);
    } else if (e->type() == QEvent::MouseMove) {
      const auto* me = static_cast<QMouseEvent*>(e);
      if (longPress_.isActive() &&
          (me->position().toPoint() - pressAt_).manhattanLength() > kMlTapSlop)
        longPress_.stop();
    } else if (e->type() == QEvent::MouseButtonRelease) {
      releaseCell(static_cast<QMouseEvent*>(e));
    } else if (e->type() == QEvent::Wheel) {
      const auto* we = static_cast<QWheelEvent*>(e);
      if (we->angleDelta().y() > 0 && !atEnd_ && !isLoading_) {
        if (!viewDidLoad_) {
          Log::f("onViewDidLoad by wheel");
          dispatch(MessageListActions::onViewDidLoad(true));
        }
        if (list_->verticalScrollBar()->value() <= 5)
          maybeLoadOlder();
      }
    }
  }
  return platform::pages::View<MLState>::eventFilter(o, e);
}

void MessageListView::render(const MLState& s) {
  rendering_ = true;
  const auto done = qScopeGuard([this] { rendering_ = false; });
  // The conversation area's background, so white bubbles stand out in the
  // light theme and dark ones in the dark theme.
  const QColor background = ThemeExtension::backgroundColor(this);
  if (list_->viewport()->palette().color(QPalette::Base) != background) {
    QPalette pal = list_->viewport()->palette();
    pal.setColor(QPalette::Base, background);
    list_->viewport()->setPalette(pal);
    list_->viewport()->setAutoFillBackground(true);
  }
  const DialogueRows& rows = s.isMessageHistoryState ? s.historyMessagesList : s.messages;
  MLR::updateTimeHiddenState(rows);
  isLoading_ = s.isLoading;
  viewDidLoad_ = s.viewDidLoad;
  selectRecoder_ = s.isSelectRecoder;
  historyState_ = s.isMessageHistoryState;
  historyBottomMore_ = s.isHistoryBottomMore;
  bottomLoading_ = s.isBottomLoading;
  atEnd_ = !rows.empty() && rows.front()->type.value_or(1) == -99;
  if (s.isSelectMode != selectMode_ || s.selectedMsgs != selected_) {
    if (s.isSelectMode && !selectMode_)
      selection_->clear();
    selectMode_ = s.isSelectMode;
    selected_ = s.selectedMsgs;
    delegate_->setSelectMode(selectMode_, selected_);
    list_->viewport()->update();
  }
  QScrollBar* bar = list_->verticalScrollBar();
  const int fromBottom = bar->maximum() - bar->value();
  const int oldCount = model_->rowCount();
  const QString firstKey = oldCount ? MessageRowModel::keyOf(*model_->at(0)) : QString();
  model_->setRows(s.isMessagesLoaded ? rows : DialogueRows{});
  // A selection whose bubble left the list goes with it.
  if (!selection_->focused().isEmpty() && !documentOf(selection_->focused()))
    selection_->blur();
  // Rows added above keep what the user looks at in place; rows added below
  // leave the position alone.
  if (oldCount && model_->rowCount() > oldCount &&
      MessageRowModel::keyOf(*model_->at(0)) != firstKey) {
    list_->doItemsLayout();
    bar->setValue(bar->maximum() - fromBottom);
  }
  spinner_->setFixedHeight(s.isLoading && !atEnd_ ? 24 : 0);
  const std::int64_t unread = s.conversation ? s.conversation->unreadCount.value_or(0) : 0;
  unreadTip_->setText(QStringLiteral("<span style=\"color:#367D7E\">↑</span> ") +
                      QString::number(unread) + QStringLiteral("条新消息"));
  unreadTip_->setVisible(s.isShowUnreadTips);
  unreadTip_->adjustSize();
  const std::size_t atMe = s.conversation ? s.conversation->atMeMsgIds.size() : 0;
  atMeTip_->setText(QStringLiteral("<span style=\"color:#F44336\">我被@") + QString::number(atMe) +
                    QStringLiteral("次</span>"));
  atMeTip_->setVisible(s.isShowAtMeTips);
  atMeTip_->adjustSize();
  backToLatest_->setText(s.unreadCount > 0
                             ? QStringLiteral("⇊ 收到") + QString::number(s.unreadCount) +
                                   QStringLiteral("条新消息")
                             : QStringLiteral("⇊ 回到最新位置"));
  backToLatest_->setVisible(s.isMessageHistoryState);
  updateWatermark();
  placeOverlays();
  // A newly located message flashes from now; the frames stop once it faded.
  if (s.currentHistoryMsgId != highlightId_) {
    highlightId_ = s.currentHistoryMsgId;
    const std::int64_t since = platform::async::Clock::current().nowMs();
    delegate_->setHighlight(highlightId_, since);
    highlightFrames_.stop();
    if (!highlightId_.isEmpty()) {
      highlightFrames_.startPeriodic(16, [this, since] {
        list_->viewport()->update();
        if (platform::async::Clock::current().nowMs() - since >= ColorChangeAnimation::kDurationMs)
          highlightFrames_.stop();
      });
    }
    list_->viewport()->update();
  }
  if (s.scrollRequest != appliedScroll_) {
    appliedScroll_ = s.scrollRequest;
    const int index = s.scrollIndex;
    list_->doItemsLayout();
    if (index < 0 || index >= model_->rowCount())
      list_->scrollToBottom();
    else
      list_->scrollTo(model_->index(index), QAbstractItemView::PositionAtTop);
  }
}

int MessageListView::distanceFromBottom(QWidget* root) {
  if (!root)
    return 0;
  auto* v = dynamic_cast<MessageListView*>(root);
  if (!v)
    for (QWidget* w : root->findChildren<QWidget*>(QStringLiteral("messageListView")))
      if ((v = dynamic_cast<MessageListView*>(w)))
        break;
  if (!v || !v->list_)
    return 0;
  const QScrollBar* bar = v->list_->verticalScrollBar();
  return bar->maximum() - bar->value();
}
