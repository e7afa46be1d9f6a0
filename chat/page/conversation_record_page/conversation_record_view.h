// The four record tabs as the records and the chat history draw them: a tab
// bar over four painted lists (all, photos and videos, files, links) and the
// context layer over them. Rows draw their bodies with the message list's
// bubbles; files and videos carry their download controls.
#pragma once

#include "page/conversation_record_page/conversation_record_logic.h"

#include <QPoint>
#include <QRect>
#include <QWidget>

#include <functional>

class QListView;
class QTabBar;
class QStackedWidget;
class QVBoxLayout;
class QLabel;
class RecordListModel;
class RecordRowDelegate;

class RecordTabsWidget : public QWidget {
 public:
  explicit RecordTabsWidget(bool historyRows, QWidget* parent = nullptr);

  // The titles of the four tabs in the current language.
  static QStringList tabs();

  std::function<void(RecordRow)> onViewContext;
  std::function<void(RecordRow)> onRowClicked;
  std::function<void(RecordRow, QPoint)> onRowMenu;
  std::function<void(const MessagePhotoModel&)> onPhotoClicked;
  std::function<void(const MessagePhotoModel&, QPoint)> onPhotoMenu;
  std::function<void(RecordTab)> onEndReached;
  std::function<void()> onBack;
  std::function<void(int)> onTabChanged;
  // A download moved on: the tab's list is dispatched again so that it redraws.
  std::function<void(RecordTab)> onDownloadStep;
  // Where the bodies' own actions go (a picture, a link, a card), and the
  // news of a downloaded body for the conversation's own bubble.
  std::function<void(const platform::pages::Action&)> dispatch;

  void show(const RecordTabsState& s,
            bool viewContextLinks,
            const QString& currentMsgId,
            int contextInitialIndex);
  // The user's choice of a tab: onTabChanged hears of it.
  void selectTab(int index);
  // A tab shown from the state (a render): nothing is reported, so a render
  // never dispatches.
  void showTab(int index);
  // Places a row between the tab bar and the lists (the history's search and filters).
  void insertBelowTabBar(QWidget* row);
  void scrollAllToTop();

  QTabBar* tabBar() const { return tabBar_; }
  QListView* list(RecordTab tab) const;
  QListView* contextList() const { return contextList_; }
  QWidget* contextLayer() const { return contextLayer_; }
  // The all tab's page, where the history puts its prompt over the list.
  QVBoxLayout* allPage() const { return allPage_; }
  // Where the file control of a row or the icon of a video cell lies (view coordinates).
  QRect fileControlRect(int row) const;
  QRect photoCellRect(int group, int cell) const;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  QListView* makeList(const QString& name, RecordTab tab);
  bool clickOn(QListView* list, RecordTab tab, QMouseEvent* e, bool context);
  // After a download of the row is stored: its body goes to the page's message list.
  std::function<void()> bodyStored(const RecordRow& row);

  bool history_;
  QVBoxLayout* column_ = nullptr;
  int inserted_ = 0;
  QTabBar* tabBar_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QVBoxLayout* allPage_ = nullptr;
  QListView* lists_[kRecordTabCount] = {};
  RecordListModel* models_[kRecordTabCount] = {};
  RecordRowDelegate* delegates_[kRecordTabCount] = {};
  QWidget* contextLayer_ = nullptr;
  QListView* contextList_ = nullptr;
  RecordListModel* contextModel_ = nullptr;
  RecordRowDelegate* contextDelegate_ = nullptr;
  RecordRows shownContext_;
  bool reporting_ = true;
};
