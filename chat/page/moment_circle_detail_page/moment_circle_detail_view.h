// The view of the post detail page: the post, "热评" and "评论" with their
// replies in one painted list, and the input bar (identity, input, send button
// or the post's like control).
#pragma once

#include "page/moment_circle_detail_page/moment_circle_detail_page.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QTextLayout>

#include <map>
#include <memory>

class QLabel;
class QToolButton;

namespace moment_card {
class CardLayout;
}

// What a point of a comment row hits.
struct MomentCommentHit {
  enum Kind { none, avatar, name, like, body, link, replyAvatar, replyName, replyLike, reply };
  Kind kind = none;
  int replyIndex = -1;
  QString url;
};

struct MomentTextBlock {
  std::shared_ptr<QTextLayout> layout;
  QRect rect;
  std::vector<std::pair<int, int>> links;  // start, length
  std::vector<QString> linkTexts;
  QString at(QPoint p) const;  // the link under p
};

// One comment (hot or not) with its replies, laid out at one width.
struct MomentCommentLayout {
  struct Reply {
    QRect rect, avatar, name, dept, like;
    QString nameText, deptText, likeText, avatarUrl;
    bool anonymous = false, liked = false;
    MomentTextBlock text;
  };
  int height = 0;
  QString title;  // "热评" / "评论" above the first of a section
  QRect titleRect, header, avatar, name, dept, like;
  QString nameText, deptText, likeText, avatarUrl;
  bool anonymous = false, liked = false, deleted = false;
  MomentTextBlock text;
  std::vector<Reply> replies;
  MomentCommentHit hit(QPoint local) const;
};

MomentCommentLayout layoutMomentComment(const MomentCommentEntity& c,
                                        const MomentCardMap& cards,
                                        int width,
                                        const QString& title);

class MomentDetailModel : public QAbstractListModel {
 public:
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  void show(const MomentCircleDetailState& s);
  const MomentCircleDetailState& state() const { return s_; }
  // Row r as (section, index): section 0 the post, 1 hot, 2 the list.
  std::pair<int, int> rowOf(int r) const;
  const MomentCommentEntity* comment(int r) const;

 private:
  MomentCircleDetailState s_;
  std::uint64_t shown_ = ~0ull;
};

class MomentDetailDelegate : public QStyledItemDelegate {
 public:
  explicit MomentDetailDelegate(const MomentDetailModel* m, QObject* parent)
      : QStyledItemDelegate(parent), model_(m) {}
  void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& o, const QModelIndex& index) const override;
  const moment_card::CardLayout& postLayout(int width) const;
  const MomentCommentLayout& commentLayout(int row, int width) const;
  void forget();

 private:
  const MomentDetailModel* model_;
  mutable std::shared_ptr<moment_card::CardLayout> post_;
  mutable std::shared_ptr<MomentCircleNewPost> postShown_;
  mutable int postWidth_ = 0;
  mutable std::map<std::pair<int, int>, MomentCommentLayout> rows_;
  mutable std::uint64_t version_ = ~0ull;
};

class MomentCircleDetailView : public platform::pages::View<MomentCircleDetailState> {
 public:
  void build() override;
  void render(const MomentCircleDetailState& s) override;

  QListView* list() const { return list_; }
  MomentDetailDelegate* delegate() const { return delegate_; }
  MomentMentionEdit* input() const { return input_; }
  // Acts as a click at `pos` (viewport coordinates).
  void clickAt(QPoint pos);
  QRect rowRect(int row) const;
  QWidget* sendButton() const;
  QWidget* likeButton() const;
  QToolButton* identityButton() const { return identity_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void open(const QString& route, const QVariantMap& args);
  void like(int target, const MomentCommentEntity* comment);
  void openIdentity();
  void renderBar(const MomentCircleDetailState& s);

  QListView* list_ = nullptr;
  MomentDetailModel* model_ = nullptr;
  MomentDetailDelegate* delegate_ = nullptr;
  MomentMentionEdit* input_ = nullptr;
  QToolButton* identity_ = nullptr;
  QToolButton* send_ = nullptr;
  QToolButton* postLike_ = nullptr;
  QPoint pressAt_;
};
