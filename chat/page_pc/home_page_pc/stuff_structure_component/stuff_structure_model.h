// The organisation tree's rows and the delegate that paints them.
//
// The model holds rows only under open departments: a closed department has none, so a company
// of a hundred thousand people costs a few rows until someone opens a department. A new tree, or
// a node opened or closed in place, is brought in by key (a department's name, a person's user
// id) with row inserts, moves and removals; the model is never reset, so the view keeps its
// scroll position and the rows that did not change.
#pragma once

#include <QAbstractItemModel>
#include <QPointer>
#include <QStyledItemDelegate>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class StuffStructInfo;
class UserInfoDbEntity;

class StuffStructureModel : public QAbstractItemModel {
 public:
  enum Role {
    IsDepartmentRole = Qt::UserRole + 1,
    DepthRole,     // the department's level below the root (a person: their department's)
    OpenRole,      // a department is open
    SelectedRole,  // the row is the selected department or person
    GenderRole,
    HeadRole,  // avatar address
    JidRole,
  };

  explicit StuffStructureModel(QObject* parent = nullptr);
  ~StuffStructureModel() override;

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // Brings the rows to `root` (null: no rows at all), reading every open flag on the way: one row
  // for the root, and under each open department its child departments, then its people.
  void setRoot(const std::shared_ptr<StuffStructInfo>& root);
  // The row shown selected: a department, a person, or neither.
  void setSelected(const StuffStructInfo* node, const UserInfoDbEntity* user);

  const std::shared_ptr<StuffStructInfo>& root() const { return root_; }
  StuffStructInfo* nodeAt(const QModelIndex& index) const;
  std::shared_ptr<UserInfoDbEntity> userAt(const QModelIndex& index) const;
  // The row of a department node or of a person, when it is shown.
  QModelIndex indexOfNode(const StuffStructInfo* node) const;
  QModelIndex indexOfUser(const UserInfoDbEntity* user) const;
  // Rows currently held (the visible part of the tree).
  int heldRows() const { return held_; }

  // Called with a department's row once its rows were added (the view expands it).
  std::function<void(const QModelIndex&)> onFilled;

 private:
  struct Item;
  struct Wanted;
  Item* itemOf(const QModelIndex& index) const;
  QModelIndex indexOfItem(const Item* item) const;
  void sync(Item* item, StuffStructInfo* node);
  void syncKids(Item* parent, const std::vector<Wanted>& wanted);
  void removeKids(Item* parent, int first, int last);
  void forget(Item* item);
  void bind(Item* item, StuffStructInfo* node, std::shared_ptr<UserInfoDbEntity> user);
  void changed(const Item* item);
  static void renumber(std::vector<std::unique_ptr<Item>>& kids, std::size_t from);

  std::unique_ptr<Item> top_;
  std::shared_ptr<StuffStructInfo> root_;
  std::unordered_map<const StuffStructInfo*, Item*> byNode_;
  std::unordered_map<const UserInfoDbEntity*, Item*> byUser_;
  const StuffStructInfo* selectedNode_ = nullptr;
  const UserInfoDbEntity* selectedUser_ = nullptr;
  int held_ = 0;
};

// Where a row's parts sit, shared by the painting and the view's hit test.
struct StuffStructureRowGeometry {
  static constexpr int kRowHeight = 40;
  static constexpr int kDepartmentIndent = 26;
  static constexpr int kPersonIndent = 22;
  static constexpr int kAvatar = 28;
  // The arrow's box of a department row at `depth` in `row`.
  static QRect arrow(const QRect& row, int depth);
};

class StuffStructureDelegate : public QStyledItemDelegate {
 public:
  explicit StuffStructureDelegate(QWidget* view);
  void paint(QPainter* p,
             const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  // The avatar of `url` when it is at hand; starts its download once otherwise.
  QPixmap avatar(const QString& url) const;
  QPointer<QWidget> view_;
  mutable std::set<QString> asked_;
};
