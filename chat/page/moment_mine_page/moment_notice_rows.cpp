#include "page/moment_mine_page/moment_notice_rows.h"

#include "manager/im_database_manager.h"
#include "manager/im_moment_manager.h"
#include "manager/im_usercard_manager.h"
#include "page/moment_home_list_page/moment_list_component/moment_post_card.h"
#include "res/theme_manager.h"
#include "tools/time_utils.h"
#include "widgets/cell_image_cache.h"

#include "platform/async/spawn.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

namespace {

QString mnrQ(const std::optional<std::string>& s) {
  return QString::fromStdString(s.value_or(std::string()));
}

QFont mnrFont(int px, bool bold = false) {
  QFont f = QApplication::font();
  f.setPixelSize(px);
  f.setBold(bold);
  return f;
}

void mnrThumb(MomentNoticeRow& r, const MomentDetailsMap& posts, bool linkTitle) {
  auto it = posts.find(r.postUuid);
  if (it == posts.end() || !it->second.content)
    return;
  r.postKnown = true;
  const MomentCircleNewPostContent& c = *it->second.content;
  switch (c.type.value_or(0)) {
    case 1:
      r.thumb = MomentNoticeRow::picture;
      if (c.imgList && !c.imgList->empty())
        r.thumbUrl = mnrQ(c.imgList->front().data);
      break;
    case 3:
      r.thumb = MomentNoticeRow::video;
      if (c.videoContent)
        r.thumbUrl = mnrQ(c.videoContent->ThumbUrl);
      break;
    case 2:
      if (linkTitle) {
        r.thumb = MomentNoticeRow::link;
        r.linkTitle = c.linkContent ? mnrQ(c.linkContent->title) : QString();
      }
      break;
    default:
      break;
  }
}

}  // namespace

namespace moment_notice {

MomentNoticeRow rowOf(const MomentBaseItem& item,
                      const MomentUserObj& users,
                      const MomentDetailsMap& posts,
                      bool linkTitle) {
  MomentNoticeRow r;
  r.postUuid = mnrQ(item.postUUID);
  r.text = mnrQ(item.content);
  r.time = item.createTime.value_or(0);
  if (item.fromIsAnonymous.value_or(0) == 1) {
    r.anonymous = true;
    r.avatar = mnrQ(item.fromAnonymousPhoto);
    r.name = mnrQ(item.fromAnonymousName);
  } else {
    auto it = users.find(mnrQ(item.userFrom));
    if (it != users.end()) {
      r.avatar = mnrQ(it->second.headsrc);
      r.name = mnrQ(it->second.name);
      r.dept = moment_card::getDepartmentStr(mnrQ(it->second.descInfo));
    }
  }
  mnrThumb(r, posts, linkTitle);
  return r;
}

MomentNoticeRow replyRowOf(const std::optional<std::string>& postUuid,
                           const std::optional<std::string>& content,
                           std::optional<std::int64_t> createTime,
                           const CardInfo& me,
                           const MomentDetailsMap& posts) {
  MomentNoticeRow r;
  r.postUuid = mnrQ(postUuid);
  r.text = mnrQ(content);
  r.time = createTime.value_or(0);
  r.avatar = mnrQ(me.headsrc);
  r.name = mnrQ(me.name);
  r.dept = moment_card::getDepartmentStr(mnrQ(me.descInfo));
  mnrThumb(r, posts, true);
  return r;
}

QCoro::Task<void> updateUserCard(std::vector<std::pair<QString, QString>> senders,
                                 MomentUserObjPtr users,
                                 std::function<void()> done) {
  for (const auto& [user, host] : senders) {
    QCoro::Task<CardInfo> get =
        ImUsercardManager::instance().getUserInfoByUserId(user + QLatin1Char('@') + host, false);
    CardInfo card = co_await std::move(get);
    (*users)[user] = card;
  }
  if (done)
    done();
}

void updateMomentDetail(std::vector<QString> uuids,
                        MomentDetailsPtr posts,
                        std::function<void()> each) {
  for (const QString& uuid : uuids) {
    platform::async::spawn([uuid, posts, each]() -> QCoro::Task<void> {
      QCoro::Task<std::optional<MomentCircleNewPost>> local =
          IMDbManager::instance().selectBelmoMomentByUUID(uuid.toStdString());
      std::optional<MomentCircleNewPost> post = co_await std::move(local);
      if (!post) {
        QCoro::Task<std::optional<MomentCircleNewPost>> remote =
            ImMomentManager::getMomentDetail(uuid);
        post = co_await std::move(remote);
      }
      if (post)
        (*posts)[uuid] = *post;
      if (each)
        each();
    });
  }
}

}  // namespace moment_notice

// ---- the list ----

class MomentNoticeList::Model : public QAbstractListModel {
 public:
  std::vector<MomentNoticeRow> rows;
  std::optional<QString> footer;
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : int(rows.size()) + (footer ? 1 : 0);
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role == Qt::DisplayRole && index.row() < int(rows.size()))
      return rows[index.row()].text;
    if (role == Qt::DisplayRole && footer)
      return *footer;
    return {};
  }
  void reset(std::vector<MomentNoticeRow> r, std::optional<QString> f) {
    const int before = rowCount();
    rows = std::move(r);
    footer = std::move(f);
    const int now = rowCount();
    if (now > before) {
      beginInsertRows({}, before, now - 1);
      endInsertRows();
    } else if (now < before) {
      beginRemoveRows({}, now, before - 1);
      endRemoveRows();
    }
    if (now > 0)
      emit dataChanged(index(0), index(now - 1));
  }
};

namespace {

constexpr int kMnrRow = 112;  // 20 + 72 + 20
constexpr int kMnrFooter = 50;

class MnrDelegate : public QStyledItemDelegate {
 public:
  MnrDelegate(const std::vector<MomentNoticeRow>* rows, QObject* parent)
      : QStyledItemDelegate(parent), rows_(rows) {}
  QSize sizeHint(const QStyleOptionViewItem& o, const QModelIndex& index) const override {
    return QSize(o.rect.width(), index.row() < int(rows_->size()) ? kMnrRow : kMnrFooter);
  }
  void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& index) const override {
    const auto* view = qobject_cast<const QWidget*>(parent());
    const moment_card::Colors colors = moment_card::Colors::of(view);
    const qreal dpr = view ? view->devicePixelRatioF() : 1.0;
    const QRect r = o.rect;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (index.row() >= int(rows_->size())) {
      p->fillRect(r, colors.dark ? QColor(0x2A, 0x2A, 0x2E) : QColor(0xF6, 0xF6, 0xF6));
      p->setPen(QColor(0x8C, 0x8C, 0x8C));
      p->setFont(mnrFont(13));
      p->drawText(r, Qt::AlignCenter, index.data().toString());
      p->restore();
      return;
    }
    const MomentNoticeRow& row = (*rows_)[index.row()];
    p->fillRect(r, colors.background);
    const QRect inner = r.adjusted(20, 20, -20, -20);
    const QRect avatar(inner.left(), inner.top(), 40, 40);
    const QImage img = row.avatar.isEmpty()
                           ? QImage()
                           : CellImageCache::instance().image(row.avatar, avatar.size() * dpr);
    if (img.isNull())
      p->fillRect(avatar, QColor(0xD8, 0xDC, 0xE2));
    else
      p->drawImage(avatar, img);
    const int thumbW = row.thumb == MomentNoticeRow::none ? 0 : 72;
    const int x = avatar.right() + 11;
    const int w = inner.right() - x - (thumbW ? thumbW + 10 : 0);
    p->setFont(mnrFont(14));
    p->setPen(row.anonymous ? QColor(0x99, 0x99, 0x99) : colors.primary);
    const QFontMetrics fm(mnrFont(14));
    const QString name = fm.elidedText(row.name, Qt::ElideRight, w / 2);
    p->drawText(QRect(x, inner.top(), w, 20), Qt::AlignLeft | Qt::AlignVCenter, name);
    if (!row.anonymous && !row.dept.isEmpty()) {
      const int dx = x + fm.horizontalAdvance(name) + 6;
      const QRect dr(dx, inner.top() + 1, QFontMetrics(mnrFont(12)).horizontalAdvance(row.dept) + 8,
                     18);
      p->fillRect(dr, QColor(0xEE, 0xEE, 0xEE));
      p->setPen(QColor(0x8C, 0x8C, 0x8C));
      p->setFont(mnrFont(12));
      p->drawText(dr, Qt::AlignCenter, row.dept);
    }
    p->setPen(colors.text);
    p->setFont(mnrFont(14));
    QString text = row.text;
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    p->drawText(QRect(x, inner.top() + 22, w, 36), Qt::AlignLeft | Qt::TextWordWrap,
                fm.elidedText(text, Qt::ElideRight, w * 2 - 10));
    p->setPen(QColor(0x8C, 0x8C, 0x8C));
    p->setFont(mnrFont(12));
    p->drawText(QRect(x, inner.bottom() - 14, w, 16), Qt::AlignLeft | Qt::AlignVCenter,
                TimeUtils::momentFormatTimestamp(row.time));
    if (thumbW) {
      const QRect t(inner.right() - 72, inner.top(), 72, 72);
      if (row.thumb == MomentNoticeRow::link) {
        p->fillRect(t, colors.box);
        p->setPen(colors.text);
        p->drawText(t.adjusted(4, 4, -4, -4), Qt::AlignCenter | Qt::TextWordWrap, row.linkTitle);
      } else {
        const QImage ti = row.thumbUrl.isEmpty()
                              ? QImage()
                              : CellImageCache::instance().image(row.thumbUrl, t.size() * dpr);
        if (ti.isNull())
          p->fillRect(t, QColor(0xE6, 0xE8, 0xEB));
        else
          p->drawImage(t, ti);
        if (row.thumb == MomentNoticeRow::video) {
          p->setPen(Qt::white);
          p->setFont(mnrFont(20));
          p->drawText(t, Qt::AlignCenter, QStringLiteral("▶"));
        }
      }
    }
    p->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), QColor(0xEA, 0xEA, 0xEA));
    p->restore();
  }

 private:
  const std::vector<MomentNoticeRow>* rows_;
};

}  // namespace

MomentNoticeList::MomentNoticeList(QWidget* parent) : QListView(parent), model_(new Model()) {
  model_->setParent(this);
  setModel(model_);
  setItemDelegate(new MnrDelegate(&model_->rows, this));
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSelectionMode(QAbstractItemView::NoSelection);
  setUniformItemSizes(false);
  connect(&CellImageCache::instance(), &CellImageCache::ready, viewport(),
          [vp = viewport()](const QString&) { vp->update(); });
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
    if (nearEnd && v > verticalScrollBar()->maximum() - nearEndPx)
      nearEnd();
  });
}

void MomentNoticeList::setRows(std::vector<MomentNoticeRow> rows, std::optional<QString> footer) {
  model_->reset(std::move(rows), std::move(footer));
  doItemsLayout();
  viewport()->update();
}

const std::vector<MomentNoticeRow>& MomentNoticeList::rows() const {
  return model_->rows;
}

std::optional<QString> MomentNoticeList::footer() const {
  return model_->footer;
}

void MomentNoticeList::mouseReleaseEvent(QMouseEvent* e) {
  QListView::mouseReleaseEvent(e);
  const QModelIndex index = indexAt(e->position().toPoint());
  if (index.isValid() && index.row() < int(model_->rows.size()) && tapped)
    tapped(index.row());
}
