#include "page/moment_home_list_page/moment_list_component/moment_list_view.h"

#include "manager/im_moment_manager.h"
#include "models/zorvi_base_info.h"
#include "platform/async/spawn.h"
#include "platform/navigator/navigator.h"
#include "tools/scheme_utils.h"
#include "tools/uuid_v1.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "widgets/cell_image_cache.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

namespace {

constexpr int kFooterHeight = 44;

std::string mvKey(const MomentCircleNewPost& p, int width, const void* cards) {
  const auto attach = p.attachCommentList ? p.attachCommentList->size() : 0;
  std::string key = p.uuid.value_or(std::string());
  key += '|' + std::to_string(width) + '|' + std::to_string(p.allContext) +
         std::to_string(p.needShowAllBtn) + '|' + std::to_string(p.commentsNum.value_or(0)) + '|' +
         std::to_string(attach) + '|' + std::to_string(reinterpret_cast<std::uintptr_t>(cards));
  if (attach)
    key += '|' + p.attachCommentList->front().commentUUID.value_or(std::string());
  return key;
}

}  // namespace

int MomentFeedModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() || !shown_ || shown_->empty())
    return 0;
  return int(shown_->size()) + 2;
}

QVariant MomentFeedModel::data(const QModelIndex&, int) const {
  return {};
}

void MomentFeedModel::show(const MomentListState& s) {
  const MomentPostsPtr old = shown_;
  const std::size_t oldCount = shownCount_;
  const bool header = bool(s.topicDetail);
  s_ = s;
  const std::size_t count = s.circleData ? s.circleData->size() : 0;
  // The same list grown at its end: rows are added, the scroll position stays.
  bool appended = old && oldCount > 0 && count >= oldCount && header == hadHeader_;
  if (appended && old != s.circleData) {
    for (std::size_t i = 0; i < oldCount && appended; ++i)
      appended = (*old)[i].uuid == (*s.circleData)[i].uuid;
  }
  if (appended) {
    shown_ = s.circleData;
    if (count > oldCount) {
      beginInsertRows({}, int(oldCount) + 1, int(count));
      shownCount_ = count;
      endInsertRows();
    }
    emit dataChanged(index(0), index(rowCount() - 1));
  } else {
    beginResetModel();
    shown_ = s.circleData;
    shownCount_ = count;
    endResetModel();
  }
  hadHeader_ = header;
}

const moment_card::CardLayout& MomentCardDelegate::layoutOf(int post, int width) const {
  const MomentListState& s = model_->state();
  const MomentCircleNewPost& p = (*s.circleData)[post];
  std::string key = mvKey(p, width, s.userCardObj.get());
  const std::string id = p.uuid.value_or(std::string()) + '#' + std::to_string(post);
  auto it = cache_.find(id);
  if (it == cache_.end() || it->second.key != key) {
    Entry e;
    e.key = std::move(key);
    e.layout = std::make_unique<moment_card::CardLayout>(p, *s.userCardObj, width,
                                                         ZorviBaseInfo::_instance().userName);
    ++made_;
    it = cache_.insert_or_assign(id, std::move(e)).first;
  }
  return *it->second.layout;
}

QSize MomentCardDelegate::sizeHint(const QStyleOptionViewItem& o, const QModelIndex& index) const {
  const MomentListState& s = model_->state();
  const int n = int(s.circleData->size());
  const int width = moment_card::kListWidth;
  if (index.row() == 0)
    return QSize(width, s.topicDetail ? moment_card::kHeaderHeight : 1);
  if (index.row() == n + 1)
    return QSize(width, kFooterHeight);
  (void)o;
  return QSize(width, layoutOf(index.row() - 1, width).height() + 1);
}

void MomentCardDelegate::paint(QPainter* p,
                               const QStyleOptionViewItem& o,
                               const QModelIndex& index) const {
  const MomentListState& s = model_->state();
  const int n = int(s.circleData->size());
  const auto colors = moment_card::Colors::of(o.widget);
  p->fillRect(o.rect, colors.background);
  if (index.row() == 0) {
    if (s.topicDetail)
      moment_card::paintTopicHeader(*p, o.rect, *s.topicDetail, colors);
    return;
  }
  if (index.row() == n + 1) {
    QFont f = p->font();
    f.setPixelSize(13);
    p->setFont(f);
    p->setPen(colors.lightGrey);
    p->drawText(o.rect, Qt::AlignCenter,
                s.loadedAll ? QStringLiteral("已加载全部动态") : QStringLiteral("加载中..."));
    return;
  }
  const int post = index.row() - 1;
  const auto& layout = layoutOf(post, o.rect.width());
  const qreal dpr = o.widget ? o.widget->devicePixelRatioF() : 1.0;
  layout.paint(*p, o.rect, (*s.circleData)[post], *s.userCardObj, colors, dpr);
  // The divider below the card.
  p->fillRect(QRect(o.rect.left(), o.rect.bottom(), o.rect.width(), 1),
              colors.dark ? QColor(0x33, 0x33, 0x33) : QColor(0xEE, 0xEE, 0xEE));
}

void MomentListView::build() {
  setObjectName(QStringLiteral("momentList"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 0);
  outer->addLayout(row, 1);
  column_ = new QWidget(this);
  column_->setFixedWidth(moment_card::kListWidth + 2);
  row->addStretch(1);
  row->addWidget(column_);
  row->addStretch(1);
  auto* col = new QVBoxLayout(column_);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  indicator_ = new QLabel(QStringLiteral("刷新中..."), column_);
  indicator_->setObjectName(QStringLiteral("momentRefreshIndicator"));
  indicator_->setAlignment(Qt::AlignCenter);
  indicator_->setFixedHeight(32);
  indicator_->hide();
  col->addWidget(indicator_);
  empty_ = new QLabel(column_);
  empty_->setObjectName(QStringLiteral("momentEmpty"));
  empty_->setAlignment(Qt::AlignCenter);
  empty_->installEventFilter(this);
  col->addWidget(empty_, 1);
  list_ = new QListView(column_);
  list_->setObjectName(QStringLiteral("momentFeed"));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setUniformItemSizes(false);
  list_->setMouseTracking(true);
  model_ = new MomentFeedModel();
  model_->setParent(list_);
  delegate_ = new MomentCardDelegate(model_, list_);
  list_->setModel(model_);
  list_->setItemDelegate(delegate_);
  list_->viewport()->installEventFilter(this);
  col->addWidget(list_, 1);
  connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this,
          [this](int v) { scrolled(v); });
  // A picture that arrives repaints the cards on screen.
  connect(&CellImageCache::instance(), &CellImageCache::ready, list_->viewport(),
          [vp = list_->viewport()](const QString&) { vp->update(); });
  auto runtime = context().state().runtime;
  runtime->view = this;
  QPointer<MomentListView> self(this);
  runtime->jumpToTop = [self] {
    if (self && self->list_->isVisible())
      self->list_->verticalScrollBar()->setValue(0);
  };
  runtime->showRefresh = [self] { return self && self->startRefresh(); };
  runtime->refreshEnded = [self] {
    if (self) {
      self->refreshing_ = false;
      self->indicator_->hide();
    }
  };
}

void MomentListView::render(const MomentListState& s) {
  const auto colors = moment_card::Colors::of(this);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, colors.background);
  pal.setColor(QPalette::Base, colors.background);
  setPalette(pal);
  list_->setPalette(pal);
  const bool empty = s.circleData->empty();
  empty_->setVisible(empty);
  list_->setVisible(!empty);
  empty_->setText(s.isNoDatas ? QStringLiteral("暂无数据,点击刷新数据")
                              : QStringLiteral("数据加载中..."));
  empty_->setStyleSheet(QStringLiteral("color: #999999; font-size: 14px;"));
  empty_->setCursor(s.isNoDatas ? Qt::PointingHandCursor : Qt::ArrowCursor);
  const bool relayout = s.dataVersion != shownVersion_ || bool(s.topicDetail) != shownHeader_;
  model_->show(s);
  // A card that changed size (a text unfolded, comments attached) is laid out anew.
  if (relayout)
    list_->doItemsLayout();
  shownVersion_ = s.dataVersion;
  shownHeader_ = bool(s.topicDetail);
  list_->viewport()->update();
}

QRect MomentListView::cardRect(int post) const {
  return list_->visualRect(model_->index(post + 1));
}

void MomentListView::scrolled(int value) {
  const MomentListState s = context().state();
  if (s.runtime->onScroll)
    s.runtime->onScroll(value, list_->verticalScrollBar()->maximum());
  const bool showTop = value > 50;
  if (showTop != s.momentShowTop && s.pageName == QLatin1String("home_circle")) {
    dispatch(MomentListActionCreator::updateMomentShowTop(showTop));
    if (!s.channel)
      ImMomentManager::updateChannelShowTop(-1, showTop);
    EventBus::instance().commit(QStringLiteral("moment_show_top"), showTop);
  }
}

bool MomentListView::startRefresh() {
  const MomentListState s = context().state();
  if (s.circleData->empty() || !list_->isVisible())
    return false;
  if (refreshing_)
    return true;
  refreshing_ = true;
  indicator_->show();
  auto runtime = s.runtime;
  dispatch(MomentListActionCreator::refreshCircleList([runtime] {
    if (runtime->refreshEnded)
      runtime->refreshEnded();
  }));
  return true;
}

void MomentListView::open(const QString& route, const QVariantMap& args, bool root) {
  platform::navigator::Navigator* nav =
      root ? &platform::navigator::rootNavigator() : platform::navigator::Navigator::of(this);
  if (!nav) {
    Log::w(QStringLiteral("鹭圈 no navigator for ") + route);
    return;
  }
  QPointer<platform::navigator::Navigator> guard(nav);
  platform::async::spawn([guard, route, args]() -> QCoro::Task<void> {
    if (!guard)
      co_return;
    QCoro::Task<QVariant> pushed = guard->pushNamed(route, args);
    co_await std::move(pushed);
  });
}

void MomentListView::clickAt(QPoint at) {
  const QModelIndex index = list_->indexAt(at);
  if (!index.isValid())
    return;
  const MomentListState s = context().state();
  const int n = int(s.circleData->size());
  const QRect rect = list_->visualRect(index);
  const QPoint local = at - rect.topLeft();
  if (index.row() == 0) {
    if (!s.topicDetail)
      return;
    const auto hit = moment_card::hitTopicHeader(local, *s.topicDetail);
    if (hit.kind == moment_card::Hit::headerUser) {
      const auto& user = s.topicDetail->userInfos[hit.index];
      if (user.xmppid && !user.xmppid->empty())
        open(QStringLiteral("page/userCardPage"),
             {{QStringLiteral("userIdDomain"), QString::fromStdString(*user.xmppid)}}, true);
    }
    return;
  }
  if (index.row() > n)
    return;
  const int i = index.row() - 1;
  const MomentCircleNewPost& post = (*s.circleData)[i];
  const auto hit = delegate_->layoutOf(i, rect.width()).hit(local, post);
  using H = moment_card::Hit;
  switch (hit.kind) {
    case H::toggle:
      dispatch(MomentListActionCreator::changeAllContext(i));
      return;
    case H::del:
      dispatch(MomentListActionCreator::deleteMoment(post));
      return;
    case H::like: {
      MomentLikeEntity like;
      like.likeType = post.isLike.value_or(0) == 1 ? 0 : 1;
      like.opType = 1;
      like.postId = post.uuid;
      like.postOwner = post.owner;
      like.postOwnerHost = post.ownerHost;
      like.likeId = (QStringLiteral("2-") + uuidV1Hex()).toStdString();
      dispatch(MomentListActionCreator::likeOrNot(like));
      return;
    }
    case H::picture: {
      QVariantList photos;
      for (const auto& img : *post.content->imgList)
        photos << QString::fromStdString(img.data.value_or(std::string()));
      open(QStringLiteral("page/PhotoViewGalleryPage"),
           {{QStringLiteral("photoList"), photos},
            {QStringLiteral("clickImgPath"), photos.value(hit.index)}},
           false);
      return;
    }
    case H::video:
      open(QStringLiteral("page/videoPlayerPage"),
           moment_card::videoArguments(*post.content->videoContent), false);
      return;
    case H::tag:
      open(QStringLiteral("page/momentTagDetailPage"),
           {{QStringLiteral("topic"), QVariant::fromValue((*post.tagList)[hit.index])}}, true);
      return;
    case H::textLink:
      SchemeUtils::sendScheme(hit.link);
      return;
    case H::commentLink:
      open(QStringLiteral("page/zorviWebviewPage"), {{QStringLiteral("url"), hit.link}}, false);
      return;
    case H::card:
    case H::headerUser:
      open(QStringLiteral("page/momentCircleDetailPage"),
           {{QStringLiteral("momentData"),
             QVariant::fromValue(std::make_shared<MomentCircleNewPost>(post))}},
           false);
      return;
  }
}

void MomentListView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), moment_card::Colors::of(this).background);
}

bool MomentListView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == empty_ && event->type() == QEvent::MouseButtonRelease) {
    if (context().state().isNoDatas)
      dispatch(MomentListActionCreator::refreshCircleList());
    return true;
  }
  if (watched != list_->viewport())
    return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      pressAt_ = static_cast<QMouseEvent*>(event)->position().toPoint();
      return false;
    case QEvent::MouseButtonRelease: {
      auto* e = static_cast<QMouseEvent*>(event);
      const QPoint at = e->position().toPoint();
      if (e->button() == Qt::LeftButton &&
          (at - pressAt_).manhattanLength() < QApplication::startDragDistance())
        clickAt(at);
      return true;
    }
    case QEvent::MouseMove: {
      // A pointing hand over the controls of a card.
      const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
      const QModelIndex index = list_->indexAt(at);
      const int n = int(context().state().circleData->size());
      bool control = false;
      if (index.isValid() && index.row() >= 1 && index.row() <= n) {
        const QRect r = list_->visualRect(index);
        const auto hit =
            delegate_->layoutOf(index.row() - 1, r.width())
                .hit(at - r.topLeft(), (*context().state().circleData)[index.row() - 1]);
        control = hit.kind != moment_card::Hit::card;
      }
      list_->viewport()->setCursor(control ? Qt::PointingHandCursor : Qt::ArrowCursor);
      return false;
    }
    case QEvent::Wheel: {
      // Scrolling up at the top edge pulls the list down: a refresh.
      auto* w = static_cast<QWheelEvent*>(event);
      if (w->angleDelta().y() > 0 && list_->verticalScrollBar()->value() == 0)
        startRefresh();
      return false;
    }
    default:
      return false;
  }
}
