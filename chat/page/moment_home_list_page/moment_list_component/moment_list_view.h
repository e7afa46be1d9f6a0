// The view of the feed list: a QListView 600 wide over a model of the state's
// posts (the topic header, the cards, the footer) with a painted card delegate;
// the empty-feed texts; a pull-to-refresh indicator started by scrolling up at
// the top edge or from code.
#pragma once

#include "page/moment_home_list_page/moment_list_component/moment_list_component.h"
#include "page/moment_home_list_page/moment_list_component/moment_post_card.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

#include <unordered_map>

class QLabel;

class MomentFeedModel : public QAbstractListModel {
 public:
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  void show(const MomentListState& s);
  const MomentListState& state() const { return s_; }

 private:
  MomentListState s_;
  MomentPostsPtr shown_;
  std::size_t shownCount_ = 0;
  bool hadHeader_ = false;
};

class MomentCardDelegate : public QStyledItemDelegate {
 public:
  explicit MomentCardDelegate(const MomentFeedModel* model, QObject* parent = nullptr)
      : QStyledItemDelegate(parent), model_(model) {}
  void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& o, const QModelIndex& index) const override;
  // The layout of a post's card at the list's width (computed once per post).
  const moment_card::CardLayout& layoutOf(int post, int width) const;
  void forget() { cache_.clear(); }
  int layoutsMade() const { return made_; }

 private:
  struct Entry {
    std::string key;
    std::unique_ptr<moment_card::CardLayout> layout;
  };
  const MomentFeedModel* model_;
  mutable std::unordered_map<std::string, Entry> cache_;
  mutable int made_ = 0;
};

class MomentListView : public platform::pages::View<MomentListState> {
 public:
  void build() override;
  void render(const MomentListState& s) override;

  QListView* list() const { return list_; }
  MomentCardDelegate* delegate() const { return delegate_; }
  // The pull-to-refresh indicator is turning.
  bool refreshing() const { return refreshing_; }
  // Acts as a click at `local` (list viewport coordinates) does.
  void clickAt(QPoint viewportPos);
  // The card rectangle of post `i` in viewport coordinates.
  QRect cardRect(int post) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void scrolled(int value);
  bool startRefresh();
  void open(const QString& route, const QVariantMap& args, bool root);

  QListView* list_ = nullptr;
  MomentFeedModel* model_ = nullptr;
  MomentCardDelegate* delegate_ = nullptr;
  QLabel* empty_ = nullptr;
  QLabel* indicator_ = nullptr;
  QWidget* column_ = nullptr;
  bool refreshing_ = false;
  QPoint pressAt_;
  std::uint64_t shownVersion_ = ~0ull;
  bool shownHeader_ = false;
};
