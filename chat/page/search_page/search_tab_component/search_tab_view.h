// The list of one search tab: rows under section headers, painted by a
// delegate, the header of the top group pinned, the keyboard highlight.
#pragma once

#include "page/search_page/search_state.h"

#include "platform/pages/page.h"

#include <QAbstractListModel>
#include <QString>

#include <vector>

// A tab's rows, updated by row key: rows are removed, moved, inserted or
// changed in place, never reset, so the list keeps its place while results
// arrive.
class SearchRowsModel : public QAbstractListModel {
 public:
  enum Role { InfoRole = Qt::UserRole + 1, HeaderRole, HighlightRole, KeyRole };
  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  void setRows(const std::vector<Info>& rows, const QString& text);
  void setHighlight(int row);
  const Info& at(int row) const { return rows_[std::size_t(row)]; }
  int highlight() const { return highlight_; }
  // The key a row is known by across updates.
  static QString keyOf(const Info& row);
  struct Stats {
    int moves = 0, inserts = 0, removes = 0, changes = 0, resets = 0;
  };
  const Stats& stats() const { return stats_; }
  // The line a chat-record row shows under its heading: the message as it
  // showed in its conversation, empty for other rows.
  static QString hitLine(const Info& row);
  // Whether row `i` starts a group (a header above it).
  bool startsGroup(int i) const;
  QString text() const { return text_; }

 private:
  std::vector<Info> rows_;
  std::vector<QString> keys_;
  std::vector<std::string> signatures_;
  QString text_;
  int highlight_ = -1;
  Stats stats_;
};

platform::pages::View<SearchTabState>* newSearchTabView();
