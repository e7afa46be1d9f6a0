// One painted row of the conversation list: avatar with its marks, name,
// last-message line, time and the unread badge or the mute mark.
#pragma once

#include <QHash>
#include <QPixmap>
#include <QSet>
#include <QStyledItemDelegate>

class Conversation;

class ConversationWidget : public QStyledItemDelegate {
 public:
  explicit ConversationWidget(QObject* parent = nullptr);

  void paint(QPainter* painter,
             const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // The id of the highlighted conversation.
  void setSelectedId(const QString& id) { selectedId_ = id; }

  // The badge text of an unread count ("" for none, "99+" above 99).
  static QString badgeText(std::int64_t count);
  // The runs of the last-message line: (text, red) pairs; the stored draft
  // of the conversation wins over everything.
  static std::vector<std::pair<QString, bool>> lastMessageRuns(const Conversation& c);
  // The draft's one-line description ("" without a draft).
  static QString draftOf(const QString& conversationId);
  static constexpr int kRowHeight = 64;

 private:
  QPixmap avatarFor(const Conversation& c, QWidget* view) const;

  QString selectedId_;
  mutable QHash<QString, QPixmap> avatars_;
  mutable QSet<QString> loading_;
};
