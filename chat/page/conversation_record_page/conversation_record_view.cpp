#include "page/conversation_record_page/conversation_record_view.h"

#include "generated/l10n.h"
#include "module/message_list/bubble_text_object.h"
#include "module/message_list/list_bubbles.h"
#include "module/message_list/message_body_cell.h"
#include "module/message_list/message_list_state.h"
#include "module/message_list/message_list_view.h"
#include "module/message_list/processors/message_bubbles.h"
#include "res/theme_manager.h"
#include "tools/time_utils.h"
#include "widgets/load_image.h"

#include "platform/async/spawn.h"

#include <QAbstractListModel>
#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSet>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kRvMargin = 10;
constexpr int kRvHeader = 20;
constexpr int kRvGap = 6;
constexpr int kRvFileLine = 40;
constexpr int kRvDateLine = 24;
constexpr int kRvSpacing = 4;
const QColor kRvGrey(0x99, 0x99, 0x99);
const QColor kRvBlue(0x1E, 0x88, 0xE5);

QString rvQ(const std::optional<std::string>& s) {
  return QString::fromStdString(s.value_or(std::string()));
}

// Every part of the message is text (or it has none): a click goes to the row.
bool rvAllText(const DialogueProvider& row) {
  if (!row.mixContent)
    return true;
  return std::all_of(row.mixContent->begin(), row.mixContent->end(),
                     [](const TextPart& part) { return part.type() == QLatin1String("text"); });
}

}  // namespace

class RecordListModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  void setRows(const RecordRows& rows) {
    beginResetModel();
    rows_ = rows;
    groups_.clear();
    endResetModel();
  }
  void setGroups(const PhotoGroups& groups) {
    beginResetModel();
    groups_ = groups;
    rows_.clear();
    endResetModel();
  }
  // Same rows as before: only a redraw (a download step).
  bool sameRows(const RecordRows& rows) const { return rows == rows_; }
  bool sameGroups(const PhotoGroups& groups) const {
    if (groups.size() != groups_.size())
      return false;
    for (std::size_t i = 0; i < groups.size(); ++i)
      if (groups[i].date != groups_[i].date ||
          groups[i].photoModels.size() != groups_[i].photoModels.size())
        return false;
    return true;
  }
  void touch() {
    if (rowCount() > 0)
      emit dataChanged(index(0), index(rowCount() - 1));
  }
  const RecordRows& rows() const { return rows_; }
  const PhotoGroups& groups() const { return groups_; }
  int rowCount(const QModelIndex& parent = {}) const override {
    if (parent.isValid())
      return 0;
    return int(groups_.empty() ? rows_.size() : groups_.size());
  }
  QVariant data(const QModelIndex& i, int role) const override {
    if (role != Qt::DisplayRole || !i.isValid())
      return {};
    if (!groups_.empty())
      return groups_[std::size_t(i.row())].date;
    return rvQ(rows_[std::size_t(i.row())]->msgid);
  }

 private:
  RecordRows rows_;
  PhotoGroups groups_;
};

// Paints the rows of one tab: the sender and time line over the body, the
// file line with its control, or a day of photos as a grid of three.
class RecordRowDelegate : public QStyledItemDelegate {
 public:
  RecordRowDelegate(RecordTab tab, RecordListModel* model, QListView* view, bool history)
      : QStyledItemDelegate(view), tab_(tab), model_(model), view_(view), history_(history) {}

  bool viewContext = false;
  QString currentMsgId;

  int width() const { return std::max(120, view_->viewport()->width()); }

  QRect bodyRect(const DialogueProvider& row, int width) const {
    const int maxW = std::max(40, width - 2 * kRvMargin);
    const QSize size = body_.size(row, maxW);
    return QRect(kRvMargin, kRvMargin + kRvHeader + kRvGap, std::min(size.width(), maxW),
                 size.height());
  }
  QRect fileControl(int width) const {
    return QRect(width - kRvMargin - 36, kRvMargin + kRvHeader + kRvGap + 4, 36, 32);
  }
  QRect viewContextRect(int width) const {
    return QRect(width - kRvMargin - 80, kRvMargin, 80, kRvHeader);
  }
  int cellSide(int width) const {
    return std::max(20, (width - 2 * kRvMargin - 2 * kRvSpacing) / 3);
  }
  QRect cellRect(int width, int cell) const {
    const int side = cellSide(width);
    const int r = cell / 3, c = cell % 3;
    return QRect(kRvMargin + c * (side + kRvSpacing), kRvDateLine + r * (side + kRvSpacing), side,
                 side);
  }
  QRect videoIconRect(const QRect& cell) const {
    return QRect(cell.center().x() - 18, cell.center().y() - 18, 36, 36);
  }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& i) const override {
    const int w = width();
    if (tab_ == RecordTab::photo) {
      const auto& g = model_->groups()[std::size_t(i.row())];
      const int rows = int((g.photoModels.size() + 2) / 3);
      const int side = cellSide(w);
      return QSize(w, kRvDateLine + rows * (side + kRvSpacing) + kRvMargin);
    }
    const RecordRow& row = model_->rows()[std::size_t(i.row())];
    if (tab_ == RecordTab::file)
      return QSize(w, kRvMargin + kRvHeader + kRvGap + kRvFileLine + kRvMargin);
    const QRect body = bodyRect(*row, w);
    return QSize(w, body.bottom() + 1 + kRvMargin);
  }

  void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) const override {
    p->save();
    p->translate(o.rect.topLeft());
    const int w = o.rect.width();
    QFont f = p->font();
    f.setPixelSize(13);
    p->setFont(f);
    if (tab_ == RecordTab::photo)
      paintGroup(p, model_->groups()[std::size_t(i.row())], w, o.rect.height());
    else
      paintRow(p, *model_->rows()[std::size_t(i.row())], w, o.rect.height(),
               o.state & QStyle::State_MouseOver);
    const bool dark = ZVColors::isDark(view_);
    p->setPen(QPen(dark ? QColor(0x44, 0x48, 0x4C) : QColor(0xF2, 0xF2, 0xF2), 0.5));
    p->drawLine(QPointF(0, o.rect.height() - 0.5), QPointF(w, o.rect.height() - 0.5));
    p->restore();
  }

  void paintRow(QPainter* p, const LocalSearchResult& row, int w, int h, bool hover) const {
    const bool current = history_ && !currentMsgId.isEmpty() && rvQ(row.msgid) == currentMsgId;
    if (current)
      p->fillRect(QRect(0, 0, w, h), QColor(0x1E, 0x88, 0xE5, 24));
    else if (history_ && hover)
      p->fillRect(QRect(0, 0, w, h), QColor(0, 0, 0, 10));
    const QFontMetrics fm = p->fontMetrics();
    int left = kRvMargin;
    if (current) {
      p->setPen(kRvBlue);
      p->drawText(QRect(left, kRvMargin, 14, kRvHeader), Qt::AlignCenter, QStringLiteral("◀"));
      left += 16;
    }
    const std::int64_t time = row.lastUpdateTime.value_or(0);
    const QString line = rvQ(row.name) + QStringLiteral("  ") +
                         (time > 0 ? TimeUtils::formatTimestamp(time) : QString());
    const bool link = viewContext && tab_ == RecordTab::all;
    const int right = link ? viewContextRect(w).left() - 4 : w - kRvMargin;
    p->setPen(kRvGrey);
    p->drawText(QRect(left, kRvMargin, std::max(0, right - left), kRvHeader),
                Qt::AlignLeft | Qt::AlignVCenter,
                fm.elidedText(line, Qt::ElideRight, std::max(0, right - left)));
    if (link) {
      p->setPen(kRvBlue);
      p->drawText(viewContextRect(w), Qt::AlignRight | Qt::AlignVCenter,
                  S::current().view_context());
    }
    if (tab_ == RecordTab::file) {
      paintFile(p, row, w);
      return;
    }
    const QRect body = bodyRect(row, w);
    body_.paint(p, row, body, view_);
  }

  void paintFile(QPainter* p, const LocalSearchResult& row, int w) const {
    if (!row.fileModel)
      return;
    const MessageFileModel& m = *row.fileModel;
    const int top = kRvMargin + kRvHeader + kRvGap;
    const QRect control = fileControl(w);
    const int textW = std::max(0, control.left() - kRvMargin - 6);
    QFont f = p->font();
    f.setPixelSize(14);
    p->setFont(f);
    p->setPen(ZVColors::getConvListTitleColor(view_));
    p->drawText(QRect(kRvMargin, top, textW, 22), Qt::AlignLeft | Qt::AlignVCenter,
                p->fontMetrics().elidedText(rvQ(m.fileName), Qt::ElideRight, textW));
    f.setPixelSize(11);
    p->setFont(f);
    p->setPen(kRvGrey);
    p->drawText(QRect(kRvMargin, top + 22, textW, 16), Qt::AlignLeft | Qt::AlignVCenter,
                rvQ(m.fileSize));
    paintControl(p, control, !rvQ(m.localFilePath).isEmpty(), m.downloadProgress, false);
  }

  // The download icon, the percentage, or the open (play) icon.
  void paintControl(QPainter* p,
                    const QRect& r,
                    bool local,
                    std::int64_t progress,
                    bool video) const {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (video) {
      p->setPen(Qt::NoPen);
      p->setBrush(QColor(0, 0, 0, 120));
      p->drawEllipse(r);
    }
    const QColor ink = video ? QColor(Qt::white) : kRvBlue;
    p->setPen(QPen(ink, 2));
    p->setBrush(Qt::NoBrush);
    const QPointF c = QRectF(r).center();
    if (local) {
      if (video) {
        QPolygonF tri{{c.x() - 5, c.y() - 8}, {c.x() - 5, c.y() + 8}, {c.x() + 8, c.y()}};
        p->setBrush(ink);
        p->drawPolygon(tri);
      } else {
        p->drawRect(QRectF(c.x() - 9, c.y() - 6, 18, 13));
        p->drawLine(QPointF(c.x() - 9, c.y() - 6), QPointF(c.x() - 4, c.y() - 9));
        p->drawLine(QPointF(c.x() - 4, c.y() - 9), QPointF(c.x(), c.y() - 6));
      }
    } else if (progress >= 1) {
      QFont f = p->font();
      f.setPixelSize(11);
      p->setFont(f);
      p->drawText(r, Qt::AlignCenter, QString::number(progress) + QLatin1Char('%'));
    } else {
      p->drawLine(QPointF(c.x(), c.y() - 8), QPointF(c.x(), c.y() + 5));
      p->drawLine(QPointF(c.x() - 5, c.y()), QPointF(c.x(), c.y() + 5));
      p->drawLine(QPointF(c.x() + 5, c.y()), QPointF(c.x(), c.y() + 5));
      p->drawLine(QPointF(c.x() - 8, c.y() + 9), QPointF(c.x() + 8, c.y() + 9));
    }
    p->restore();
  }

  void paintGroup(QPainter* p, const MessagePhotoGroupModel& g, int w, int) const {
    p->setPen(kRvGrey);
    p->drawText(QRect(kRvMargin, 0, w - 2 * kRvMargin, kRvDateLine),
                Qt::AlignLeft | Qt::AlignVCenter, g.date);
    for (std::size_t k = 0; k < g.photoModels.size(); ++k) {
      const MessagePhotoModel& cell = g.photoModels[k];
      const QRect r = cellRect(w, int(k));
      const QString url =
          cell.imageModel ? rvQ(cell.imageModel->value)
                          : (cell.row && cell.row->videoModel ? rvQ(cell.row->videoModel->thumbUrl)
                                                              : QString());
      const QPixmap pm = picture(url);
      if (pm.isNull()) {
        p->fillRect(r, QColor(0xEE, 0xEE, 0xEE));
      } else {
        // Covers the square.
        const QPixmap scaled =
            pm.scaled(r.size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        p->drawPixmap(r, scaled,
                      QRect((scaled.width() - r.width()) / 2, (scaled.height() - r.height()) / 2,
                            r.width(), r.height()));
      }
      if (cell.isVideo()) {
        const MessageVideoModel& v = *cell.row->videoModel;
        paintControl(p, videoIconRect(r), !rvQ(v.localVideoOutPath).isEmpty(), v.progress, true);
      }
    }
  }

  QPixmap picture(const QString& url) const {
    if (url.isEmpty())
      return {};
    if (auto it = pictures_.find(url); it != pictures_.end())
      return *it;
    if (!url.startsWith(QLatin1String("http")))
      return {};
    auto& cache = ImageCacheManager::defaultManager();
    if (auto file = cache.cachedFile(url)) {
      QPixmap pm;
      if (pm.load(*file))
        return *pictures_.insert(
            url, pm.scaled(240, 240, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
      return {};
    }
    if (!loading_.contains(url)) {
      loading_.insert(url);
      QPointer<QListView> view(view_);
      QPointer<const RecordRowDelegate> self(this);
      platform::async::spawn([self, view, url, &cache]() -> QCoro::Task<void> {
        ImageCacheManager::Progress none;
        QCoro::Task<QString> fetching = cache.getFile(url, none);
        const QString file = co_await std::move(fetching);
        if (!self || file.isEmpty())
          co_return;
        QPixmap pm;
        if (pm.load(file))
          const_cast<RecordRowDelegate*>(self.data())
              ->pictures_.insert(url, pm.scaled(240, 240, Qt::KeepAspectRatioByExpanding,
                                                Qt::SmoothTransformation));
        if (view)
          view->viewport()->update();
      });
    }
    return {};
  }

  RecordTab tab() const { return tab_; }

 private:
  RecordTab tab_;
  RecordListModel* model_;
  QListView* view_;
  bool history_;
  MessageBodyCell body_;
  mutable QHash<QString, QPixmap> pictures_;
  mutable QSet<QString> loading_;
};

QStringList RecordTabsWidget::tabs() {
  // In the locale of the moment, not of the first widget made.
  const S s = S::current();
  return QStringList{s.filter_all(), s.filter_media(), s.filter_files(), s.filter_links()};
}

RecordTabsWidget::RecordTabsWidget(bool historyRows, QWidget* parent)
    : QWidget(parent), history_(historyRows) {
  setObjectName(QStringLiteral("recordTabs"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  column_ = col;
  tabBar_ = new QTabBar(this);
  tabBar_->setObjectName(QStringLiteral("recordTabBar"));
  tabBar_->setExpanding(true);
  tabBar_->setDrawBase(false);
  tabBar_->setUsesScrollButtons(false);
  tabBar_->setFixedHeight(36);
  // A tab's "&" marks its shortcut letter: the catalogue's "&" is doubled so
  // that it shows as written ("Photos & videos").
  for (QString t : tabs())
    tabBar_->addTab(t.replace(QLatin1Char('&'), QStringLiteral("&&")));
  tabBar_->setStyleSheet(
      QStringLiteral("QTabBar::tab{border:none;padding:6px 4px;color:#666}"
                     "QTabBar::tab:selected{color:#1E88E5;border-bottom:3px solid #1E88E5}"));
  col->addWidget(tabBar_);
  pages_ = new QStackedWidget(this);
  static const char* const names[] = {"recordAllList", "recordPhotoList", "recordFileList",
                                      "recordLinkList"};
  for (int t = 0; t < kRecordTabCount; ++t) {
    auto* page = new QWidget(pages_);
    auto* pv = new QVBoxLayout(page);
    pv->setContentsMargins(0, 0, 0, 0);
    pv->setSpacing(0);
    lists_[t] = makeList(QString::fromLatin1(names[t]), RecordTab(t));
    lists_[t]->setParent(page);
    // A body's picture that has loaded is drawn at once, as in the list.
    connect(&BubblePictures::instance(), &BubblePictures::loaded, lists_[t]->viewport(),
            [vp = lists_[t]->viewport()] { vp->update(); });
    pv->addWidget(lists_[t], 1);
    if (t == 0)
      allPage_ = pv;
    pages_->addWidget(page);
  }
  col->addWidget(pages_, 1);
  connect(tabBar_, &QTabBar::currentChanged, this, [this](int i) {
    pages_->setCurrentIndex(i);
    if (reporting_ && onTabChanged)
      onTabChanged(i);
  });

  // The context layer covers the tab bar and the lists.
  contextLayer_ = new QWidget(this);
  contextLayer_->setObjectName(QStringLiteral("recordContextLayer"));
  contextLayer_->setAutoFillBackground(true);
  auto* cv = new QVBoxLayout(contextLayer_);
  cv->setContentsMargins(0, 0, 0, 0);
  cv->setSpacing(0);
  auto* back = new QPushButton(QStringLiteral("‹ ") + S::current().back(), contextLayer_);
  back->setObjectName(QStringLiteral("recordContextBack"));
  back->setFlat(true);
  back->setCursor(Qt::PointingHandCursor);
  back->setStyleSheet(QStringLiteral("color:#1E88E5;text-align:left;padding:8px;border:none"));
  cv->addWidget(back);
  contextList_ = new QListView(contextLayer_);
  contextList_->setObjectName(QStringLiteral("recordContextList"));
  contextList_->setFrameShape(QFrame::NoFrame);
  contextList_->setSelectionMode(QAbstractItemView::NoSelection);
  contextList_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  contextList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  contextModel_ = new RecordListModel(contextList_);
  contextList_->setModel(contextModel_);
  contextDelegate_ = new RecordRowDelegate(RecordTab::all, contextModel_, contextList_, history_);
  contextList_->setItemDelegate(contextDelegate_);
  contextList_->viewport()->installEventFilter(this);
  cv->addWidget(contextList_, 1);
  contextLayer_->hide();
  connect(back, &QPushButton::clicked, this, [this] {
    if (onBack)
      onBack();
  });
}

QListView* RecordTabsWidget::makeList(const QString& name, RecordTab tab) {
  auto* list = new QListView(this);
  list->setObjectName(name);
  list->setFrameShape(QFrame::NoFrame);
  list->setSelectionMode(QAbstractItemView::NoSelection);
  list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setMouseTracking(true);
  list->setUniformItemSizes(false);
  auto* model = new RecordListModel(list);
  list->setModel(model);
  auto* delegate = new RecordRowDelegate(tab, model, list, history_);
  list->setItemDelegate(delegate);
  models_[int(tab)] = model;
  delegates_[int(tab)] = delegate;
  list->viewport()->installEventFilter(this);
  // The next page is read when the list stands at its end.
  connect(list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this, list, tab](int v) {
    if (v > 0 && v == list->verticalScrollBar()->maximum() && onEndReached)
      onEndReached(tab);
  });
  return list;
}

QListView* RecordTabsWidget::list(RecordTab tab) const {
  return lists_[int(tab)];
}

void RecordTabsWidget::show(const RecordTabsState& s,
                            bool viewContextLinks,
                            const QString& currentMsgId,
                            int contextInitialIndex) {
  const RecordRows* lists[] = {&s.allResults, nullptr, &s.fileResults, &s.linkResults};
  for (int t = 0; t < kRecordTabCount; ++t) {
    RecordRowDelegate* d = delegates_[t];
    const bool changed = d->viewContext != viewContextLinks || d->currentMsgId != currentMsgId;
    d->viewContext = viewContextLinks;
    d->currentMsgId = currentMsgId;
    if (t == int(RecordTab::photo)) {
      if (models_[t]->sameGroups(s.photoResults) &&
          std::equal(s.photoResults.begin(), s.photoResults.end(), models_[t]->groups().begin(),
                     [](const auto& a, const auto& b) {
                       return a.photoModels.empty() || b.photoModels.empty() ||
                              a.photoModels.front().row == b.photoModels.front().row;
                     }))
        models_[t]->touch();
      else
        models_[t]->setGroups(s.photoResults);
      continue;
    }
    if (models_[t]->sameRows(*lists[t])) {
      if (changed)
        models_[t]->touch();
      lists_[t]->viewport()->update();
    } else {
      models_[t]->setRows(*lists[t]);
    }
  }
  const bool open = !s.showContextResults.empty();
  if (open && s.showContextResults != shownContext_) {
    contextModel_->setRows(s.showContextResults);
    contextLayer_->setGeometry(rect());
    contextLayer_->show();
    contextLayer_->raise();
    // Once the shown layer is laid out, the hit goes to the top.
    QTimer::singleShot(0, contextList_, [this, index = std::max(0, contextInitialIndex)] {
      contextList_->doItemsLayout();
      contextList_->scrollTo(contextModel_->index(index), QAbstractItemView::PositionAtTop);
    });
  } else if (!open) {
    contextLayer_->hide();
  }
  shownContext_ = s.showContextResults;
}

void RecordTabsWidget::selectTab(int index) {
  if (tabBar_->currentIndex() != index)
    tabBar_->setCurrentIndex(index);
}

void RecordTabsWidget::showTab(int index) {
  const QScopedValueRollback<bool> quiet(reporting_, false);
  selectTab(index);
}

void RecordTabsWidget::insertBelowTabBar(QWidget* row) {
  row->setParent(this);
  column_->insertWidget(1 + inserted_++, row);
}

void RecordTabsWidget::scrollAllToTop() {
  for (QListView* l : lists_)
    l->scrollToTop();
}

QRect RecordTabsWidget::fileControlRect(int row) const {
  QListView* l = lists_[int(RecordTab::file)];
  const QRect cell = l->visualRect(models_[int(RecordTab::file)]->index(row));
  return delegates_[int(RecordTab::file)]->fileControl(cell.width()).translated(cell.topLeft());
}

QRect RecordTabsWidget::photoCellRect(int group, int cell) const {
  QListView* l = lists_[int(RecordTab::photo)];
  const QRect r = l->visualRect(models_[int(RecordTab::photo)]->index(group));
  return delegates_[int(RecordTab::photo)]->cellRect(r.width(), cell).translated(r.topLeft());
}

void RecordTabsWidget::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  contextLayer_->setGeometry(rect());
  for (QListView* l : lists_)
    l->doItemsLayout();
}

bool RecordTabsWidget::eventFilter(QObject* o, QEvent* e) {
  if (e->type() != QEvent::MouseButtonRelease)
    return QWidget::eventFilter(o, e);
  auto* me = static_cast<QMouseEvent*>(e);
  if (o == contextList_->viewport())
    return clickOn(contextList_, RecordTab::all, me, true);
  for (int t = 0; t < kRecordTabCount; ++t)
    if (o == lists_[t]->viewport())
      return clickOn(lists_[t], RecordTab(t), me, false);
  return QWidget::eventFilter(o, e);
}

std::function<void()> RecordTabsWidget::bodyStored(const RecordRow& row) {
  // A download can end after the pane closed.
  return [self = QPointer<RecordTabsWidget>(this), row] {
    if (self && self->dispatch)
      self->dispatch(platform::pages::makeAction(MessageListComponentAction::updateMessageBody,
                                                 std::static_pointer_cast<DialogueProvider>(row)));
  };
}

bool RecordTabsWidget::clickOn(QListView* list, RecordTab tab, QMouseEvent* e, bool context) {
  const QPoint pos = e->position().toPoint();
  const QModelIndex i = list->indexAt(pos);
  if (!i.isValid())
    return false;
  auto* model = static_cast<RecordListModel*>(list->model());
  auto* delegate = static_cast<RecordRowDelegate*>(list->itemDelegate());
  const QRect cell = list->visualRect(i);
  const QPoint in = pos - cell.topLeft();
  const QPoint global = list->viewport()->mapToGlobal(pos);
  const bool right = e->button() == Qt::RightButton;
  if (tab == RecordTab::photo) {
    const auto& g = model->groups()[std::size_t(i.row())];
    for (std::size_t k = 0; k < g.photoModels.size(); ++k) {
      const QRect r = delegate->cellRect(cell.width(), int(k));
      if (!r.contains(in))
        continue;
      const MessagePhotoModel& m = g.photoModels[k];
      if (right) {
        if (onPhotoMenu)
          onPhotoMenu(m, global);
        return true;
      }
      if (m.isVideo()) {
        if (!delegate->videoIconRect(r).contains(in))
          return true;
        const MessageVideoModel& v = *m.row->videoModel;
        if (!rvQ(v.localVideoOutPath).isEmpty()) {
          ConversationRecordLogic::playVideo(m.row);
        } else if (v.progress == 0) {
          ConversationRecordLogic::downloadVideo(
              m.row,
              [self = QPointer<RecordTabsWidget>(this)] {
                if (self && self->onDownloadStep)
                  self->onDownloadStep(RecordTab::photo);
              },
              bodyStored(m.row));
        }
        return true;
      }
      if (onPhotoClicked)
        onPhotoClicked(m);
      return true;
    }
    return false;
  }
  const RecordRow row = model->rows()[std::size_t(i.row())];
  if (right) {
    if (onRowMenu)
      onRowMenu(row, global);
    return true;
  }
  if (e->button() != Qt::LeftButton)
    return false;
  if (!context && tab == RecordTab::all && delegate->viewContext &&
      delegate->viewContextRect(cell.width()).contains(in)) {
    if (onViewContext)
      onViewContext(row);
    return true;
  }
  if (tab == RecordTab::file && row->fileModel &&
      delegate->fileControl(cell.width()).contains(in)) {
    if (!rvQ(row->fileModel->localFilePath).isEmpty()) {
      ConversationRecordLogic::revealFile(row);
    } else if (row->fileModel->downloadProgress == 0) {
      ConversationRecordLogic::downloadFile(
          row,
          [self = QPointer<RecordTabsWidget>(this)] {
            if (self && self->onDownloadStep)
              self->onDownloadStep(RecordTab::file);
          },
          bodyStored(row));
    }
    return true;
  }
  // The body's own links and pictures first.
  if (tab != RecordTab::file) {
    const QRect body = delegate->bodyRect(*row, cell.width());
    const auto send = [this](platform::pages::Action a) {
      if (dispatch)
        dispatch(a);
    };
    if (!history_ || !rvAllText(*row)) {
      if (MessageBubbles::click(row, body, in, send, this) ||
          ListBubbles::click(*row, body, in, send)) {
        return true;
      }
    }
  }
  if (onRowClicked)
    onRowClicked(row);
  return true;
}
