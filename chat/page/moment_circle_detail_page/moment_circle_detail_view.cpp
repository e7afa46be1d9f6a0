#include "page/moment_circle_detail_page/moment_circle_detail_view.h"

#include "page/moment_home_list_page/moment_list_component/moment_list_component.h"
#include "page/moment_home_list_page/moment_list_component/moment_post_card.h"
#include "res/theme_manager.h"
#include "tools/progress_dialog.h"
#include "tools/scheme_utils.h"
#include "views/common_appbar.h"
#include "widgets/cell_image_cache.h"

#include "platform/async/spawn.h"
#include "platform/navigator/navigator.h"

#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

using platform::pages::Action;
using MCDC = MomentCircleDetailActionCreator;

namespace {

constexpr int kMcdPad = 15;
constexpr int kMcdText = 55;   // where comment texts start
constexpr int kMcdTitle = 40;  // a section title's height
constexpr int kMcdHeader = 40;

QString mcvQ(const std::optional<std::string>& s) {
  return QString::fromStdString(s.value_or(std::string()));
}

QFont mcvFont(int px, bool bold = false) {
  QFont f = QApplication::font();
  f.setPixelSize(px);
  f.setBold(bold);
  return f;
}

const CardInfo* mcvCard(const MomentCardMap& cards, const std::optional<std::string>& user) {
  auto it = cards.find(mcvQ(user));
  return it == cards.end() ? nullptr : &it->second;
}

// A text with its links (blue, a hand over them) laid out at `width`.
MomentTextBlock mcvText(const QString& prefix, const QString& text, int width, int px) {
  MomentTextBlock b;
  b.layout = std::make_shared<QTextLayout>(QString(), mcvFont(px));
  QString shown = prefix;
  QList<QTextLayout::FormatRange> formats;
  if (!prefix.isEmpty()) {
    QTextLayout::FormatRange r;
    r.start = 0;
    r.length = int(prefix.size());
    r.format.setForeground(QColor(0x99, 0x99, 0x99));
    formats << r;
  }
  for (const moment_card::TextSpan& span : moment_card::commentSpans(text)) {
    if (span.link) {
      QTextLayout::FormatRange r;
      r.start = int(shown.size());
      r.length = int(span.text.size());
      r.format.setForeground(QColor(0x38, 0x8C, 0xE3));
      formats << r;
      b.links.push_back({r.start, r.length});
      b.linkTexts.push_back(span.text);
    }
    shown += span.text;
  }
  b.layout->setText(shown);
  b.layout->setFormats(formats);
  QTextOption o;
  o.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  b.layout->setTextOption(o);
  b.layout->beginLayout();
  qreal y = 0;
  const qreal lineH = QFontMetricsF(mcvFont(px)).height() * 1.3;
  for (;;) {
    QTextLine line = b.layout->createLine();
    if (!line.isValid())
      break;
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y));
    y += lineH;
  }
  b.layout->endLayout();
  b.rect = QRect(0, 0, width, int(std::ceil(y)));
  return b;
}

QString mcvLikeText(const std::optional<std::int64_t>& n) {
  return n.value_or(0) >= 1 ? QString::number(*n) : QStringLiteral("顶");
}

void mcvAvatar(QPainter& p, const QRect& r, const QString& url, qreal dpr) {
  QPainterPath clip;
  clip.addEllipse(r);
  p.save();
  p.setClipPath(clip);
  const QImage img =
      url.isEmpty() ? QImage() : CellImageCache::instance().image(url, r.size() * dpr);
  if (img.isNull())
    p.fillRect(r, QColor(0xD8, 0xDC, 0xE2));
  else
    p.drawImage(r, img);
  p.restore();
}

void mcvLike(QPainter& p,
             const QRect& r,
             bool liked,
             const QString& text,
             const moment_card::Colors& c) {
  p.setPen(liked ? c.primary : c.grey);
  p.setFont(mcvFont(16));
  p.drawText(QRect(r.left(), r.top(), 20, r.height()), Qt::AlignCenter,
             liked ? QStringLiteral("♥") : QStringLiteral("♡"));
  p.setFont(mcvFont(11));
  p.setPen(c.grey);
  p.drawText(QRect(r.left() + 22, r.top(), r.width() - 22, r.height()),
             Qt::AlignLeft | Qt::AlignVCenter, text);
}

void mcvDept(QPainter& p, const QRect& r, const QString& text, const moment_card::Colors& c) {
  if (text.isEmpty())
    return;
  p.fillRect(r, c.box);
  p.setPen(c.grey);
  p.setFont(mcvFont(12));
  p.drawText(r, Qt::AlignCenter, text);
}

}  // namespace

QString MomentTextBlock::at(QPoint p) const {
  if (!layout || !rect.contains(p))
    return QString();
  const QPointF local = p - rect.topLeft();
  for (int i = 0; i < layout->lineCount(); ++i) {
    QTextLine line = layout->lineAt(i);
    if (local.y() < line.y() || local.y() > line.y() + line.height() * 1.3)
      continue;
    const int pos = line.xToCursor(local.x());
    for (std::size_t k = 0; k < links.size(); ++k)
      if (pos >= links[k].first && pos < links[k].first + links[k].second)
        return linkTexts[k];
  }
  return QString();
}

MomentCommentLayout layoutMomentComment(const MomentCommentEntity& c,
                                        const MomentCardMap& cards,
                                        int width,
                                        const QString& title) {
  MomentCommentLayout l;
  int y = 0;
  l.title = title;
  if (!title.isEmpty()) {
    l.titleRect = QRect(kMcdPad, 0, width - 2 * kMcdPad, kMcdTitle);
    y = kMcdTitle;
  }
  const int tw = std::max(80, width - kMcdText - kMcdPad);
  l.anonymous = !c.anonymousName.value_or(std::string()).empty();
  const CardInfo* card = mcvCard(cards, c.fromUser);
  l.header = QRect(0, y, width, kMcdHeader);
  l.avatar = QRect(kMcdPad, y + 8, 30, 30);
  if (l.anonymous) {
    l.nameText = mcvQ(c.anonymousName);
    l.avatarUrl = mcvQ(c.anonymousPhoto);
  } else {
    l.nameText = card && card->name ? mcvQ(card->name) : mcvQ(c.fromUser);
    l.avatarUrl = card ? mcvQ(card->headsrc) : QString();
  }
  const QFontMetrics nameFm(mcvFont(14));
  l.name = QRect(kMcdText, y + 8, std::min(tw - 120, nameFm.horizontalAdvance(l.nameText) + 2), 22);
  if (c.isAnonymous.value_or(0) != 1 && card && !card->descInfo.value_or(std::string()).empty()) {
    l.deptText = moment_card::getDepartmentStr(mcvQ(card->descInfo));
    if (!l.deptText.isEmpty())
      l.dept = QRect(l.name.right() + 6, y + 10,
                     QFontMetrics(mcvFont(12)).horizontalAdvance(l.deptText) + 8, 18);
  }
  l.liked = c.isLike.value_or(0) == 1;
  l.likeText = mcvLikeText(c.likeNum);
  l.like = QRect(width - kMcdPad - 60, y + 8, 60, 22);
  y += kMcdHeader;
  l.deleted = c.isDelete.value_or(0) == 1;
  if (l.deleted) {
    l.text.rect =
        QRect(kMcdText, y,
              QFontMetrics(mcvFont(12)).horizontalAdvance(QStringLiteral("该评论已删除")) + 12, 22);
    y += 26;
  } else {
    l.text = mcvText(QString(), mcvQ(c.content), tw, 14);
    l.text.rect.moveTo(kMcdText, y);
    y += l.text.rect.height() + 4;
  }
  for (const MomentCommentEntity& r : c.newChild.value_or(std::vector<MomentCommentEntity>{})) {
    MomentCommentLayout::Reply rl;
    const int top = y;
    rl.anonymous = !r.anonymousName.value_or(std::string()).empty();
    const CardInfo* rc = mcvCard(cards, r.fromUser);
    rl.avatar = QRect(kMcdText, y + 4, 20, 20);
    if (rl.anonymous) {
      rl.nameText = mcvQ(r.anonymousName);
      rl.avatarUrl = mcvQ(r.anonymousPhoto);
    } else {
      rl.nameText = rc && rc->name ? mcvQ(rc->name) : mcvQ(r.fromUser);
      rl.avatarUrl = rc ? mcvQ(rc->headsrc) : QString();
      if (rc)
        rl.deptText = moment_card::getDepartmentStr(mcvQ(rc->descInfo));
    }
    rl.name = QRect(kMcdText + 26, y + 4,
                    std::min(tw - 140, nameFm.horizontalAdvance(rl.nameText) + 2), 20);
    if (!rl.deptText.isEmpty())
      rl.dept = QRect(rl.name.right() + 6, y + 5,
                      QFontMetrics(mcvFont(12)).horizontalAdvance(rl.deptText) + 8, 18);
    rl.liked = r.isLike.value_or(0) == 1;
    rl.likeText = mcvLikeText(r.likeNum);
    rl.like = QRect(width - kMcdPad - 60, y + 4, 60, 20);
    y += 28;
    QString to;
    if (r.toisAnonymous.value_or(0) == 1) {
      to = mcvQ(r.toAnonymousName);
    } else if (const CardInfo* tc = mcvCard(cards, r.toUser)) {
      to = mcvQ(tc->name);
    }
    rl.text =
        mcvText(QStringLiteral("回复 ") + to + QLatin1Char(' '), mcvQ(r.content), tw - 30, 14);
    rl.text.rect.moveTo(kMcdText + 30, y);
    y += rl.text.rect.height() + 4;
    rl.rect = QRect(kMcdText, top, width - kMcdText, y - top);
    l.replies.push_back(std::move(rl));
  }
  l.height = y + 8;
  return l;
}

MomentCommentHit MomentCommentLayout::hit(QPoint p) const {
  for (std::size_t i = 0; i < replies.size(); ++i) {
    const Reply& r = replies[i];
    if (!r.rect.contains(p))
      continue;
    if (r.like.contains(p))
      return {MomentCommentHit::replyLike, int(i), {}};
    if (r.avatar.contains(p))
      return {MomentCommentHit::replyAvatar, int(i), {}};
    if (r.name.contains(p) && !r.anonymous)
      return {MomentCommentHit::replyName, int(i), {}};
    if (const QString link = r.text.at(p); !link.isEmpty())
      return {MomentCommentHit::link, int(i), link};
    return {MomentCommentHit::reply, int(i), {}};
  }
  if (like.contains(p))
    return {MomentCommentHit::like, -1, {}};
  if (avatar.contains(p))
    return {MomentCommentHit::avatar, -1, {}};
  if (name.contains(p) && !anonymous)
    return {MomentCommentHit::name, -1, {}};
  if (const QString link = text.at(p); !link.isEmpty())
    return {MomentCommentHit::link, -1, link};
  if (header.contains(p) || text.rect.contains(p))
    return {MomentCommentHit::body, -1, {}};
  return {};
}

// ---- model ----

int MomentDetailModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid())
    return 0;
  return 1 + int(s_.hotComment->size()) + int(s_.newComment->size());
}

QVariant MomentDetailModel::data(const QModelIndex& index, int role) const {
  if (role == Qt::AccessibleTextRole) {
    if (const MomentCommentEntity* c = comment(index.row()))
      return mcvQ(c->content);
  }
  return {};
}

std::pair<int, int> MomentDetailModel::rowOf(int r) const {
  if (r <= 0)
    return {0, 0};
  const int h = int(s_.hotComment->size());
  if (r - 1 < h)
    return {1, r - 1};
  return {2, r - 1 - h};
}

const MomentCommentEntity* MomentDetailModel::comment(int r) const {
  const auto [section, i] = rowOf(r);
  if (section == 1 && i < int(s_.hotComment->size()))
    return &(*s_.hotComment)[i];
  if (section == 2 && i < int(s_.newComment->size()))
    return &(*s_.newComment)[i];
  return nullptr;
}

void MomentDetailModel::show(const MomentCircleDetailState& s) {
  const bool changed = s.version != shown_;
  const int before = rowCount();
  s_ = s;
  if (!changed)
    return;
  shown_ = s.version;
  const int now = rowCount();
  if (now > before) {
    beginInsertRows({}, before, now - 1);
    endInsertRows();
  } else if (now < before) {
    beginRemoveRows({}, now, before - 1);
    endRemoveRows();
  }
  emit dataChanged(index(0), index(std::max(0, now - 1)));
}

// ---- delegate ----

void MomentDetailDelegate::forget() {
  rows_.clear();
  post_.reset();
}

const moment_card::CardLayout& MomentDetailDelegate::postLayout(int width) const {
  const MomentCircleDetailState& s = model_->state();
  if (!post_ || postWidth_ != width || postShown_ != s.momentData) {
    // The whole post: its full text, no marks, no delete control, no comment preview.
    MomentCircleNewPost shown = *s.momentData;
    shown.allContext = true;
    shown.needShowAllBtn = false;
    shown.postType = 0;
    shown.attachCommentList.reset();
    shown.commentsNum = 0;
    post_ = std::make_shared<moment_card::CardLayout>(shown, *s.userCardObj, width, QString());
    postWidth_ = width;
    postShown_ = s.momentData;
  }
  return *post_;
}

const MomentCommentLayout& MomentDetailDelegate::commentLayout(int row, int width) const {
  const MomentCircleDetailState& s = model_->state();
  if (s.version != version_) {
    rows_.clear();
    post_.reset();
    version_ = s.version;
  }
  auto key = std::make_pair(row, width);
  auto it = rows_.find(key);
  if (it == rows_.end()) {
    const auto [section, i] = model_->rowOf(row);
    QString title;
    if (i == 0)
      title = section == 1 ? QStringLiteral("热评") : QStringLiteral("评论");
    static const MomentCommentEntity kEmpty;
    const MomentCommentEntity* c = model_->comment(row);
    it = rows_.emplace(key, layoutMomentComment(c ? *c : kEmpty, *s.userCardObj, width, title))
             .first;
  }
  return it->second;
}

QSize MomentDetailDelegate::sizeHint(const QStyleOptionViewItem& o,
                                     const QModelIndex& index) const {
  const int w = std::max(200, o.rect.width() > 0 ? o.rect.width() : moment_card::kListWidth);
  if (index.row() == 0) {
    if (!model_->state().momentData->content)
      return QSize(w, 1);
    return QSize(w, postLayout(w).height());
  }
  return QSize(w, commentLayout(index.row(), w).height);
}

void MomentDetailDelegate::paint(QPainter* p,
                                 const QStyleOptionViewItem& o,
                                 const QModelIndex& index) const {
  const auto* view = qobject_cast<const QWidget*>(parent());
  const moment_card::Colors colors = moment_card::Colors::of(view);
  const QRect r = o.rect;
  const qreal dpr = view ? view->devicePixelRatioF() : 1.0;
  p->save();
  p->fillRect(r, colors.background);
  const MomentCircleDetailState& s = model_->state();
  if (index.row() == 0) {
    if (s.momentData->content)
      postLayout(r.width()).paint(*p, r, *s.momentData, *s.userCardObj, colors, dpr);
    p->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), QColor(0xEA, 0xEA, 0xEA));
    p->restore();
    return;
  }
  const MomentCommentLayout& l = commentLayout(index.row(), r.width());
  p->translate(r.topLeft());
  if (!l.title.isEmpty()) {
    p->setPen(colors.text);
    p->setFont(mcvFont(18, true));
    p->drawText(l.titleRect, Qt::AlignLeft | Qt::AlignVCenter, l.title);
  }
  mcvAvatar(*p, l.avatar, l.avatarUrl, dpr);
  p->setFont(mcvFont(14));
  p->setPen(l.anonymous ? colors.grey : colors.primary);
  p->drawText(l.name, Qt::AlignLeft | Qt::AlignVCenter,
              QFontMetrics(mcvFont(14)).elidedText(l.nameText, Qt::ElideRight, l.name.width()));
  mcvDept(*p, l.dept, l.deptText, colors);
  mcvLike(*p, l.like, l.liked, l.likeText, colors);
  if (l.deleted) {
    p->fillRect(l.text.rect, colors.box);
    p->setPen(colors.grey);
    p->setFont(mcvFont(12));
    p->drawText(l.text.rect, Qt::AlignCenter, QStringLiteral("该评论已删除"));
  } else if (l.text.layout) {
    p->setPen(colors.text);
    l.text.layout->draw(p, l.text.rect.topLeft());
  }
  for (const auto& rl : l.replies) {
    mcvAvatar(*p, rl.avatar, rl.avatarUrl, dpr);
    p->setFont(mcvFont(14));
    p->setPen(rl.anonymous ? colors.grey : colors.primary);
    p->drawText(rl.name, Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(mcvFont(14)).elidedText(rl.nameText, Qt::ElideRight, rl.name.width()));
    mcvDept(*p, rl.dept, rl.deptText, colors);
    mcvLike(*p, rl.like, rl.liked, rl.likeText, colors);
    p->setPen(colors.text);
    rl.text.layout->draw(p, rl.text.rect.topLeft());
  }
  p->fillRect(QRect(kMcdText, l.height - 1, r.width() - kMcdText, 1), QColor(0xEA, 0xEA, 0xEA));
  p->restore();
}

// ---- view ----

void MomentCircleDetailView::build() {
  setObjectName(QStringLiteral("momentCircleDetail"));
  setAutoFillBackground(true);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(getCommonAppBar(this, QStringLiteral("动态详情")));
  auto* row = new QHBoxLayout();
  outer->addLayout(row, 1);
  auto* column = new QWidget(this);
  column->setFixedWidth(moment_card::kListWidth);
  row->addStretch(1);
  row->addWidget(column);
  row->addStretch(1);
  auto* col = new QVBoxLayout(column);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  list_ = new QListView(column);
  list_->setObjectName(QStringLiteral("momentDetailList"));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setUniformItemSizes(false);
  list_->setFocusPolicy(Qt::ClickFocus);
  model_ = new MomentDetailModel();
  model_->setParent(list_);
  delegate_ = new MomentDetailDelegate(model_, list_);
  list_->setModel(model_);
  list_->setItemDelegate(delegate_);
  list_->viewport()->installEventFilter(this);
  col->addWidget(list_, 1);
  connect(&CellImageCache::instance(), &CellImageCache::ready, list_->viewport(),
          [vp = list_->viewport()](const QString&) { vp->update(); });
  // Near the end of the list the next page of older comments is asked for.
  connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
    if (v > list_->verticalScrollBar()->maximum() - 100)
      dispatch(MCDC::loadMoreComment());
  });
  auto* bar = new QWidget(column);
  bar->setObjectName(QStringLiteral("momentDetailBar"));
  auto* bl = new QHBoxLayout(bar);
  bl->setContentsMargins(10, 8, 10, 8);
  bl->setSpacing(8);
  identity_ = new QToolButton(bar);
  identity_->setObjectName(QStringLiteral("momentDetailIdentity"));
  identity_->setFixedSize(36, 36);
  identity_->setIconSize(QSize(36, 36));
  identity_->setFocusPolicy(Qt::NoFocus);
  identity_->setAutoRaise(true);
  connect(identity_, &QToolButton::clicked, this, [this] { openIdentity(); });
  bl->addWidget(identity_, 0, Qt::AlignBottom);
  input_ = new MomentMentionEdit(200, bar);
  input_->setObjectName(QStringLiteral("momentDetailInput"));
  input_->setLineRange(1, 4);
  input_->setMentions(context().state().atUserList);
  input_->setStyleSheet(QStringLiteral(
      "QPlainTextEdit{background:#EEEEEE;border:none;border-radius:14px;padding:2px 10px;"
      "font-size:14px;color:#333333;}"));
  input_->installEventFilter(this);
  input_->textEdited = [this](const QString& text) { dispatch(MCDC::updateLastContent(text)); };
  bl->addWidget(input_, 1);
  context().state().textController->edit = input_;
  send_ = new QToolButton(bar);
  send_->setObjectName(QStringLiteral("momentDetailSend"));
  send_->setFixedSize(34, 34);
  send_->setFocusPolicy(Qt::NoFocus);
  send_->setText(QStringLiteral("➤"));
  connect(send_, &QToolButton::clicked, this,
          [this] { dispatch(MCDC::sendComment(MomentCommentEntity{})); });
  bl->addWidget(send_, 0, Qt::AlignBottom);
  postLike_ = new QToolButton(bar);
  postLike_->setObjectName(QStringLiteral("momentDetailPostLike"));
  postLike_->setFocusPolicy(Qt::NoFocus);
  postLike_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  postLike_->setAutoRaise(true);
  connect(postLike_, &QToolButton::clicked, this, [this] { like(5, nullptr); });
  bl->addWidget(postLike_, 0, Qt::AlignBottom);
  col->addWidget(bar);
}

QWidget* MomentCircleDetailView::sendButton() const {
  return send_;
}
QWidget* MomentCircleDetailView::likeButton() const {
  return postLike_;
}

void MomentCircleDetailView::renderBar(const MomentCircleDetailState& s) {
  const moment_card::Colors colors = moment_card::Colors::of(this);
  send_->setVisible(s.focused);
  postLike_->setVisible(!s.focused);
  send_->setStyleSheet(
      QStringLiteral("QToolButton{border-radius:17px;color:white;background:%1;}")
          .arg(s.lastContent.isEmpty() ? QStringLiteral("#D3D3D3") : colors.primary.name()));
  const bool liked = s.momentData->isLike.value_or(0) == 1;
  postLike_->setText((liked ? QStringLiteral("♥ ") : QStringLiteral("♡ ")) +
                     QString::number(s.momentData->likeNum.value_or(0)));
  postLike_->setStyleSheet(QStringLiteral("QToolButton{color:%1;font-size:16px;border:none;}")
                               .arg(liked ? colors.primary.name() : QStringLiteral("#999999")));
  QString hint = QStringLiteral("快来说几句...(200字以内)");
  if (s.isToComment) {
    QString to;
    if (s.toComment) {
      if (s.toComment->isAnonymous.value_or(0) == 1)
        to = mcvQ(s.toComment->anonymousName);
      else if (const CardInfo* c = mcvCard(*s.userCardObj, s.toComment->fromUser))
        to = mcvQ(c->name);
    }
    hint = QStringLiteral("回复：") + to + QStringLiteral("(200字以内)");
  }
  input_->setPlaceholderText(hint);
  const QString avatar =
      s.isAnonymous == 1 ? mcvQ(s.anonymousInfo.anonymousPhoto) : mcvQ(s.localUser.headsrc);
  identity_->setProperty("avatar", avatar);
  QPixmap pm(72, 72);
  pm.fill(Qt::transparent);
  {
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    mcvAvatar(p, QRect(0, 0, 72, 72), avatar, 1.0);
    p.setPen(QColor(0x99, 0x99, 0x99));
    p.setFont(mcvFont(20));
    p.drawText(QRect(48, 48, 24, 24), Qt::AlignCenter, QStringLiteral("◐"));
  }
  identity_->setIcon(QIcon(pm));
}

void MomentCircleDetailView::render(const MomentCircleDetailState& s) {
  const moment_card::Colors colors = moment_card::Colors::of(this);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, colors.background);
  pal.setColor(QPalette::Base, colors.background);
  setPalette(pal);
  list_->setPalette(pal);
  const int value = list_->verticalScrollBar()->value();
  const bool relayout = model_->state().version != s.version;
  model_->show(s);
  if (relayout) {
    delegate_->forget();
    list_->doItemsLayout();
    list_->verticalScrollBar()->setValue(value);
  }
  list_->viewport()->update();
  renderBar(s);
}

QRect MomentCircleDetailView::rowRect(int row) const {
  return list_->visualRect(model_->index(row));
}

void MomentCircleDetailView::open(const QString& route, const QVariantMap& args) {
  auto* nav = platform::navigator::Navigator::of(this);
  if (!nav)
    return;
  QPointer<platform::navigator::Navigator> guard(nav);
  platform::async::spawn([guard, route, args]() -> QCoro::Task<void> {
    if (!guard)
      co_return;
    QCoro::Task<QVariant> pushed = guard->pushNamed(route, args);
    co_await std::move(pushed);
  });
}

void MomentCircleDetailView::like(int target, const MomentCommentEntity* comment) {
  const MomentCircleDetailState s = context().state();
  dispatch(MCDC::likeOrNot({momentDetailLikeRequest(target, *s.momentData, comment), target}));
}

void MomentCircleDetailView::openIdentity() {
  const MomentCircleDetailState s = context().state();
  auto* nav = platform::navigator::Navigator::of(this);
  if (!nav)
    return;
  QPointer<platform::navigator::Navigator> guard(nav);
  const auto ctx = context();
  QVariantMap args{{QStringLiteral("isAnonymous"), s.isAnonymous},
                   {QStringLiteral("uuid"), mcvQ(s.momentData->uuid)},
                   {QStringLiteral("localUser"), QVariant::fromValue(s.localUser)},
                   {QStringLiteral("anonymousData"), QVariant::fromValue(s.anonymousInfo)}};
  platform::async::spawn([guard, args, ctx]() -> QCoro::Task<void> {
    if (!guard)
      co_return;
    QCoro::Task<QVariant> pushed =
        guard->pushNamed(QStringLiteral("page/momentAnonymousOrRealPage"), args);
    const QVariant result = co_await std::move(pushed);
    const QVariantMap map = result.toMap();
    if (map.isEmpty() || !ctx.isAlive())
      co_return;
    if (map.contains(QStringLiteral("isAnonymous"))) {
      const int a = map.value(QStringLiteral("isAnonymous")).toInt();
      ctx.dispatch(MCDC::updateIsAnonymous(a));
      const QVariant data = map.value(QStringLiteral("anonymousData"));
      if (a == 1 && data.canConvert<MomentAnonymousEntity>())
        ctx.dispatch(MCDC::updateAnonymousInfo(data.value<MomentAnonymousEntity>()));
    }
  });
}

void MomentCircleDetailView::clickAt(QPoint pos) {
  const QModelIndex index = list_->indexAt(pos);
  if (!index.isValid())
    return;
  const QRect r = list_->visualRect(index);
  const QPoint local = pos - r.topLeft();
  const MomentCircleDetailState s = context().state();
  auto userOf = [&](const std::optional<std::string>& user) {
    const CardInfo* c = mcvCard(*s.userCardObj, user);
    return c ? mcvQ(c->xmppId) : QString();
  };
  if (index.row() == 0) {
    if (!s.momentData->content)
      return;
    const moment_card::CardLayout& l = delegate_->postLayout(r.width());
    const moment_card::Hit hit = l.hit(local, *s.momentData);
    const MomentCircleNewPost& post = *s.momentData;
    using H = moment_card::Hit;
    switch (hit.kind) {
      case H::picture: {
        QVariantList photos;
        for (const auto& img : *post.content->imgList)
          photos << mcvQ(img.data);
        open(QStringLiteral("page/PhotoViewGalleryPage"),
             {{QStringLiteral("photoList"), photos},
              {QStringLiteral("clickImgPath"), photos.value(hit.index)}});
        return;
      }
      case H::video:
        if (post.content->videoContent)
          open(QStringLiteral("page/videoPlayerPage"),
               moment_card::videoArguments(*post.content->videoContent));
        return;
      case H::tag:
        open(QStringLiteral("page/momentTagDetailPage"),
             {{QStringLiteral("topic"), QVariant::fromValue((*post.tagList)[hit.index])}});
        return;
      case H::textLink:
        SchemeUtils::sendScheme(hit.link);
        return;
      case H::like:
        like(5, nullptr);
        return;
      case H::headerUser:
        return;
      default:
        break;
    }
    // The avatar and the name of a poster who is not anonymous open the card.
    if (post.isAnonymous.value_or(0) != 1 && local.x() < 260 && local.y() < 60) {
      dispatch(MCDC::goToUserCardPage(userOf(post.owner)));
      return;
    }
    input_->clearFocus();
    return;
  }
  const auto [section, i] = model_->rowOf(index.row());
  const MomentCommentEntity* c = model_->comment(index.row());
  if (!c)
    return;
  const MomentCommentLayout& l = delegate_->commentLayout(index.row(), r.width());
  const MomentCommentHit hit = l.hit(local);
  const int target = section == 1 ? 1 : 2;
  const MomentCommentEntity* reply =
      hit.replyIndex >= 0 && c->newChild && hit.replyIndex < int(c->newChild->size())
          ? &(*c->newChild)[hit.replyIndex]
          : nullptr;
  switch (hit.kind) {
    case MomentCommentHit::like:
      like(target, c);
      return;
    case MomentCommentHit::avatar:
      if (c->isAnonymous.value_or(0) != 1)
        dispatch(MCDC::goToUserCardPage(userOf(c->fromUser)));
      return;
    case MomentCommentHit::name:
      // A hot comment's name acts as its avatar; a listed comment's opens the card.
      if (section == 2 || c->isAnonymous.value_or(0) != 1)
        dispatch(MCDC::goToUserCardPage(userOf(c->fromUser)));
      return;
    case MomentCommentHit::body:
      if (section == 2 && c->isDelete.value_or(0) == 1)
        return;
      dispatch(MCDC::replyComment(*c));
      return;
    case MomentCommentHit::link:
      open(QStringLiteral("page/zorviWebviewPage"), {{QStringLiteral("url"), hit.url}});
      return;
    case MomentCommentHit::replyLike:
      if (reply)
        like(target + 2, reply);
      return;
    case MomentCommentHit::replyAvatar:
    case MomentCommentHit::replyName:
      if (reply && reply->isAnonymous.value_or(0) != 1)
        dispatch(MCDC::goToUserCardPage(userOf(reply->fromUser)));
      return;
    case MomentCommentHit::reply:
      if (reply)
        dispatch(MCDC::replyComment(*reply));
      return;
    case MomentCommentHit::none:
      return;
  }
}

bool MomentCircleDetailView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == input_ &&
      (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    const bool in = event->type() == QEvent::FocusIn;
    dispatch(MCDC::updateFocus(in));
    // The loading dialog of a send takes the focus too; that ends no reply.
    if (!in && !ProgressDialog::isShown())
      dispatch(MCDC::changeIsToComment(false));
    return false;
  }
  if (watched == list_->viewport()) {
    if (event->type() == QEvent::MouseButtonPress) {
      pressAt_ = static_cast<QMouseEvent*>(event)->position().toPoint();
      input_->clearFocus();
    } else if (event->type() == QEvent::MouseButtonRelease) {
      const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
      if ((at - pressAt_).manhattanLength() < 8)
        clickAt(at);
      return true;
    }
  }
  return false;
}
