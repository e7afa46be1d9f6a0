// The star list's rows: a list model kept in step with the page state by JID (rows are
// inserted, moved, changed and removed, never reset), and the delegate that paints a row.
#pragma once

#include "models/card_model.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <vector>

class StarMarkUserListModel : public QAbstractListModel {
 public:
  enum Role { CardRole = Qt::UserRole + 1, SelectedRole, DepartmentRole };
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // Brings the rows to `cards`, matching rows by `xmppId`.
  void setCards(const std::vector<CardInfo>& cards);
  // The row shown selected (by JID; empty for none).
  void setCurrent(const QString& xmppId);
  const CardInfo& cardAt(int row) const { return cards_.at(std::size_t(row)); }

 private:
  std::vector<CardInfo> cards_;
  QString current_;
};

class StarMarkUserDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* p,
             const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
