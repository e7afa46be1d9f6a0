#include "page_pc/home_page_pc/stuff_structure_component/stuff_structure_model.h"

#include "models/dbmodel/user_info_db_entity.h"
#include "models/stuff_struct_info.h"
#include "res/theme_manager.h"
#include "widgets/load_image.h"

#include "platform/async/spawn.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>

#include <unordered_set>

struct StuffStructureModel::Item {
  Item* parent = nullptr;
  int row = 0;
  int depth = 0;
  StuffStructInfo* node = nullptr;         // a department row
  std::shared_ptr<UserInfoDbEntity> user;  // a person row
  std::string key;
  bool filled = false;  // the department's rows are held
  std::vector<std::unique_ptr<Item>> kids;
};

struct StuffStructureModel::Wanted {
  std::string key;
  StuffStructInfo* node = nullptr;
  std::shared_ptr<UserInfoDbEntity> user;
};

namespace {

std::string sstmUserKey(const UserInfoDbEntity& u) {
  return "u:" + u.userid.value_or(u.xmppid.value_or(std::string()));
}

}  // namespace

StuffStructureModel::StuffStructureModel(QObject* parent)
    : QAbstractItemModel(parent), top_(std::make_unique<Item>()) {
  top_->depth = -1;
}

StuffStructureModel::~StuffStructureModel() = default;

StuffStructureModel::Item* StuffStructureModel::itemOf(const QModelIndex& index) const {
  return index.isValid() ? static_cast<Item*>(index.internalPointer()) : top_.get();
}

QModelIndex StuffStructureModel::indexOfItem(const Item* item) const {
  if (!item || item == top_.get())
    return {};
  return createIndex(item->row, 0, const_cast<Item*>(item));
}

QModelIndex StuffStructureModel::index(int row, int column, const QModelIndex& parent) const {
  const Item* p = itemOf(parent);
  if (column != 0 || row < 0 || row >= int(p->kids.size()))
    return {};
  return createIndex(row, 0, p->kids[std::size_t(row)].get());
}

QModelIndex StuffStructureModel::parent(const QModelIndex& child) const {
  if (!child.isValid())
    return {};
  return indexOfItem(static_cast<Item*>(child.internalPointer())->parent);
}

int StuffStructureModel::rowCount(const QModelIndex& parent) const {
  if (parent.column() > 0)
    return 0;
  return int(itemOf(parent)->kids.size());
}

int StuffStructureModel::columnCount(const QModelIndex&) const {
  return 1;
}

QVariant StuffStructureModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid())
    return {};
  const Item* it = itemOf(index);
  const UserInfoDbEntity* u = it->user.get();
  switch (role) {
    case Qt::DisplayRole:
      if (it->node)
        return it->node->name.empty() ? QStringLiteral("组织架构")
                                      : QString::fromStdString(it->node->name);
      return QString::fromStdString(u ? u->name.value_or(std::string()) : std::string());
    case IsDepartmentRole:
      return it->node != nullptr;
    case DepthRole:
      return it->node ? it->depth : it->depth - 1;
    case OpenRole:
      return it->node && it->node->open;
    case SelectedRole:
      return (it->node && it->node == selectedNode_) || (u && u == selectedUser_);
    case GenderRole:
      return QString::fromStdString(u ? u->gender.value_or(std::string()) : std::string());
    case HeadRole:
      return QString::fromStdString(u ? u->headsrc.value_or(std::string()) : std::string());
    case JidRole:
      return QString::fromStdString(u ? u->xmppid.value_or(std::string()) : std::string());
    default:
      return {};
  }
}

StuffStructInfo* StuffStructureModel::nodeAt(const QModelIndex& index) const {
  return index.isValid() ? itemOf(index)->node : nullptr;
}

std::shared_ptr<UserInfoDbEntity> StuffStructureModel::userAt(const QModelIndex& index) const {
  return index.isValid() ? itemOf(index)->user : nullptr;
}

QModelIndex StuffStructureModel::indexOfNode(const StuffStructInfo* node) const {
  auto it = byNode_.find(node);
  return it == byNode_.end() ? QModelIndex() : indexOfItem(it->second);
}

QModelIndex StuffStructureModel::indexOfUser(const UserInfoDbEntity* user) const {
  auto it = byUser_.find(user);
  return it == byUser_.end() ? QModelIndex() : indexOfItem(it->second);
}

void StuffStructureModel::changed(const Item* item) {
  const QModelIndex i = indexOfItem(item);
  if (i.isValid())
    emit dataChanged(i, i);
}

void StuffStructureModel::bind(Item* item,
                               StuffStructInfo* node,
                               std::shared_ptr<UserInfoDbEntity> user) {
  if (item->node != node) {
    if (auto it = byNode_.find(item->node); it != byNode_.end() && it->second == item)
      byNode_.erase(it);
    item->node = node;
    if (node)
      byNode_[node] = item;
  }
  if (item->user != user) {
    if (auto it = byUser_.find(item->user.get()); it != byUser_.end() && it->second == item)
      byUser_.erase(it);
    item->user = std::move(user);
    if (item->user)
      byUser_[item->user.get()] = item;
  }
}

void StuffStructureModel::forget(Item* item) {
  bind(item, nullptr, nullptr);
  --held_;
  for (auto& k : item->kids)
    forget(k.get());
}

void StuffStructureModel::removeKids(Item* parent, int first, int last) {
  beginRemoveRows(indexOfItem(parent), first, last);
  for (int i = first; i <= last; ++i)
    forget(parent->kids[std::size_t(i)].get());
  parent->kids.erase(parent->kids.begin() + first, parent->kids.begin() + last + 1);
  renumber(parent->kids, std::size_t(first));
  endRemoveRows();
}

void StuffStructureModel::setRoot(const std::shared_ptr<StuffStructInfo>& root) {
  root_ = root;
  if (!root) {
    if (!top_->kids.empty())
      removeKids(top_.get(), 0, int(top_->kids.size()) - 1);
    return;
  }
  syncKids(top_.get(), {Wanted{"d:", root.get(), nullptr}});
  sync(top_->kids.front().get(), root.get());
}

void StuffStructureModel::sync(Item* item, StuffStructInfo* node) {
  bind(item, node, nullptr);
  if (!node->open) {
    if (item->filled) {
      if (!item->kids.empty())
        removeKids(item, 0, int(item->kids.size()) - 1);
      item->filled = false;
      changed(item);
    }
    return;
  }
  std::vector<Wanted> wanted;
  wanted.reserve(node->children.size() + node->users.size());
  for (const auto& [name, child] : node->children)
    wanted.push_back(Wanted{"d:" + name, child.get(), nullptr});
  for (const auto& u : node->users)
    if (u)
      wanted.push_back(Wanted{sstmUserKey(*u), nullptr, u});
  syncKids(item, wanted);
  const bool fresh = !item->filled;
  item->filled = true;
  for (auto& k : item->kids)
    if (k->node)
      sync(k.get(), k->node);
  if (fresh) {
    changed(item);
    if (onFilled)
      onFilled(indexOfItem(item));
  }
}

void StuffStructureModel::syncKids(Item* parent, const std::vector<Wanted>& wanted) {
  std::unordered_set<std::string> keep;
  keep.reserve(wanted.size());
  for (const Wanted& w : wanted)
    keep.insert(w.key);
  // Rows whose key is gone leave first, a run at a time from the end.
  for (int i = int(parent->kids.size()) - 1; i >= 0;) {
    if (keep.count(parent->kids[std::size_t(i)]->key)) {
      --i;
      continue;
    }
    int first = i;
    while (first > 0 && !keep.count(parent->kids[std::size_t(first - 1)]->key))
      --first;
    removeKids(parent, first, i);
    i = first - 1;
  }
  std::unordered_set<std::string> held;
  held.reserve(parent->kids.size());
  for (const auto& k : parent->kids)
    held.insert(k->key);
  const QModelIndex pi = indexOfItem(parent);
  for (std::size_t i = 0; i < wanted.size();) {
    if (i < parent->kids.size() && parent->kids[i]->key == wanted[i].key) {
      Item* k = parent->kids[i].get();
      const bool other = k->user != wanted[i].user;
      bind(k, wanted[i].node, wanted[i].user);
      if (other && k->user)
        changed(k);
      ++i;
      continue;
    }
    if (!held.count(wanted[i].key)) {
      // A run of new rows goes in at once.
      std::size_t end = i + 1;
      while (end < wanted.size() && !held.count(wanted[end].key))
        ++end;
      beginInsertRows(pi, int(i), int(end) - 1);
      std::vector<std::unique_ptr<Item>> fresh;
      fresh.reserve(end - i);
      for (std::size_t w = i; w < end; ++w) {
        auto k = std::make_unique<Item>();
        k->parent = parent;
        k->depth = parent->depth + 1;
        k->key = wanted[w].key;
        bind(k.get(), wanted[w].node, wanted[w].user);
        ++held_;
        fresh.push_back(std::move(k));
      }
      parent->kids.insert(parent->kids.begin() + std::ptrdiff_t(i),
                          std::make_move_iterator(fresh.begin()),
                          std::make_move_iterator(fresh.end()));
      renumber(parent->kids, i);
      endInsertRows();
      i = end;
      continue;
    }
    // A held row further down moves up to its new place.
    std::size_t j = i + 1;
    while (j < parent->kids.size() && parent->kids[j]->key != wanted[i].key)
      ++j;
    if (j == parent->kids.size()) {
      // A key given twice: the second one is a row of its own.
      held.erase(wanted[i].key);
      continue;
    }
    beginMoveRows(pi, int(j), int(j), pi, int(i));
    std::unique_ptr<Item> moved = std::move(parent->kids[j]);
    parent->kids.erase(parent->kids.begin() + std::ptrdiff_t(j));
    parent->kids.insert(parent->kids.begin() + std::ptrdiff_t(i), std::move(moved));
    renumber(parent->kids, i);
    endMoveRows();
  }
}

void StuffStructureModel::setSelected(const StuffStructInfo* node, const UserInfoDbEntity* user) {
  if (node == selectedNode_ && user == selectedUser_)
    return;
  std::vector<QModelIndex> touched{indexOfNode(selectedNode_), indexOfUser(selectedUser_)};
  selectedNode_ = node;
  selectedUser_ = user;
  touched.push_back(indexOfNode(node));
  touched.push_back(indexOfUser(user));
  for (const QModelIndex& i : touched)
    if (i.isValid())
      emit dataChanged(i, i, {SelectedRole});
}

void StuffStructureModel::renumber(std::vector<std::unique_ptr<Item>>& kids, std::size_t from) {
  for (std::size_t i = from; i < kids.size(); ++i)
    kids[i]->row = int(i);
}

namespace {

// The placeholder faces of people without an avatar at hand, drawn here: "head_portrait" (a
// man), "head_portrait_female" and "singleHeaderDefault" (anyone else).
void sstmPlaceholder(QPainter* p, const QRectF& box, const QString& gender) {
  if (gender != QLatin1String("1") && gender != QLatin1String("2")) {
    static const QPixmap fallback(QStringLiteral(":/assets/images/singleHeaderDefault.png"));
    if (!fallback.isNull()) {
      p->drawPixmap(box.toRect(), fallback);
      return;
    }
  }
  const QColor tile = gender == QLatin1String("1")   ? QColor(0x6F, 0x9B, 0xD8)
                      : gender == QLatin1String("2") ? QColor(0xE8, 0x8F, 0xA8)
                                                     : QColor(0xB0, 0xBE, 0xC5);
  p->fillRect(box, tile);
  p->setPen(Qt::NoPen);
  p->setBrush(QColor(255, 255, 255, 230));
  p->drawEllipse(QPointF(box.center().x(), box.top() + box.height() * 0.38), box.width() * 0.17,
                 box.width() * 0.17);
  p->drawEllipse(QRectF(box.center().x() - box.width() * 0.3, box.top() + box.height() * 0.6,
                        box.width() * 0.6, box.height() * 0.5));
}

// A small closed folder in the accent colour.
void sstmFolder(QPainter* p, const QRectF& box, const QColor& c) {
  QPainterPath path;
  path.moveTo(box.left(), box.top() + 2);
  path.lineTo(box.left() + box.width() * 0.4, box.top() + 2);
  path.lineTo(box.left() + box.width() * 0.5, box.top() + 4);
  path.lineTo(box.right(), box.top() + 4);
  path.lineTo(box.right(), box.bottom() - 1);
  path.lineTo(box.left(), box.bottom() - 1);
  path.closeSubpath();
  p->setPen(Qt::NoPen);
  p->setBrush(c);
  p->drawPath(path);
}

}  // namespace

QRect StuffStructureRowGeometry::arrow(const QRect& row, int depth) {
  return QRect(row.left() + 8 + depth * kDepartmentIndent, row.top() + (row.height() - 20) / 2, 20,
               20);
}

StuffStructureDelegate::StuffStructureDelegate(QWidget* view)
    : QStyledItemDelegate(view), view_(view) {}

QSize StuffStructureDelegate::sizeHint(const QStyleOptionViewItem& option,
                                       const QModelIndex&) const {
  return QSize(option.rect.width(), StuffStructureRowGeometry::kRowHeight);
}

QPixmap StuffStructureDelegate::avatar(const QString& url) const {
  if (url.isEmpty())
    return {};
  QPixmap px;
  const QString key = QStringLiteral("sst-avatar:") + url;
  if (QPixmapCache::find(key, &px))
    return px;
  ImageCacheManager& cache = ImageCacheManager::defaultManager();
  if (auto file = cache.cachedFile(url)) {
    QImage image(*file);
    if (!image.isNull()) {
      const int side = StuffStructureRowGeometry::kAvatar * 2;
      px = QPixmap::fromImage(
          load_image::compose(image, QSize(side, side), BoxFit::cover, side / 2.0));
      QPixmapCache::insert(key, px);
      return px;
    }
  }
  // Only the rows painted ask, each address once; the row repaints when the file is in.
  if (asked_.insert(url).second) {
    QPointer<QWidget> view = view_;
    platform::async::spawn([url, view]() -> QCoro::Task<void> {
      const QString file = co_await ImageCacheManager::defaultManager().getFile(url, {});
      if (!file.isEmpty() && view)
        view->update();
    });
  }
  return {};
}

void StuffStructureDelegate::paint(QPainter* p,
                                   const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  const QWidget* w = option.widget;
  const QRect r = option.rect;
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  const bool dark = ZVColors::isDark(w);
  if (index.data(StuffStructureModel::SelectedRole).toBool())
    p->fillRect(r, dark ? QColor(0x3A, 0x3A, 0x3A) : QColor(0xEE, 0xEE, 0xEE));
  const int depth = index.data(StuffStructureModel::DepthRole).toInt();
  QFont f = option.font;
  f.setPixelSize(14);
  p->setFont(f);
  const QFontMetrics fm(f);
  int textLeft = 0;
  if (index.data(StuffStructureModel::IsDepartmentRole).toBool()) {
    const QRectF a = StuffStructureRowGeometry::arrow(r, depth);
    QPainterPath tri;
    if (index.data(StuffStructureModel::OpenRole).toBool()) {
      tri.moveTo(a.center().x() - 5, a.center().y() - 2.5);
      tri.lineTo(a.center().x() + 5, a.center().y() - 2.5);
      tri.lineTo(a.center().x(), a.center().y() + 3.5);
    } else {
      tri.moveTo(a.center().x() - 2.5, a.center().y() - 5);
      tri.lineTo(a.center().x() + 3.5, a.center().y());
      tri.lineTo(a.center().x() - 2.5, a.center().y() + 5);
    }
    tri.closeSubpath();
    p->setPen(Qt::NoPen);
    p->setBrush(ZVColors::getConvListLastmsgColor(w));
    p->drawPath(tri);
    const QRectF folder(a.right() + 4, r.top() + (r.height() - 16) / 2.0, 18, 16);
    sstmFolder(p, folder, QColor(0xF5, 0xB9, 0x42));
    textLeft = int(folder.right()) + 8;
  } else {
    const QRectF box(r.left() + 8 + depth * StuffStructureRowGeometry::kDepartmentIndent +
                         StuffStructureRowGeometry::kPersonIndent,
                     r.top() + (r.height() - StuffStructureRowGeometry::kAvatar) / 2.0,
                     StuffStructureRowGeometry::kAvatar, StuffStructureRowGeometry::kAvatar);
    const QPixmap face = avatar(index.data(StuffStructureModel::HeadRole).toString());
    QPainterPath clip;
    clip.addEllipse(box);
    p->setClipPath(clip);
    if (!face.isNull())
      p->drawPixmap(box.toRect(), face);
    else
      sstmPlaceholder(p, box, index.data(StuffStructureModel::GenderRole).toString());
    p->setClipping(false);
    textLeft = int(box.right()) + 10;
  }
  const int textWidth = std::max(0, r.right() - textLeft - 10);
  p->setPen(ZVColors::getConvListTitleColor(w));
  p->drawText(QRect(textLeft, r.top(), textWidth, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
              fm.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, textWidth));
  p->restore();
}
