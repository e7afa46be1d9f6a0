// The message list's view: a list view over the rows with one painted cell
// per row (time line, avatar, sender, bubble, send and read state).
#pragma once

#include "module/message_list/message_list_state.h"

#include "platform/async/clock.h"
#include "platform/pages/page.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPersistentModelIndex>
#include <QPixmap>
#include <QRect>
#include <QStyledItemDelegate>

#include <memory>
#include <set>

class QListView;
class QLabel;
class QPushButton;
class Watarmark;
class QTextDocument;
class BubbleSelection;
class BelmoSelectableRegionState;
class QHelpEvent;
class QMouseEvent;

// The rows as a model. A new list reaches it as a diff by msgid: rows stay,
// move in or out; it is never reset.
class MessageRowModel : public QAbstractListModel {
 public:
  enum Role { RowRole = Qt::UserRole + 1 };
  struct Stats {
    int inserts = 0, removes = 0, changes = 0, resets = 0;
  };

  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  void setRows(const DialogueRows& rows);
  const DialoguePtr& at(int i) const { return rows_[std::size_t(i)]; }
  const Stats& stats() const { return stats_; }
  // The identity a row keeps across lists.
  static QString keyOf(const DialogueProvider& row);

 private:
  DialogueRows rows_;
  Stats stats_;
};

// Where the parts of one cell sit, for a cell of a given width.
struct MessageCellLayout {
  enum class State { none, sending, failed, unread, read };
  bool middle = false;  // a line in the middle (no avatar, no bubble background)
  bool bare = false;    // drawn without background, padding or corners
  QRect timeLine;       // empty when the time line is hidden
  QRect avatar;
  QRect name;  // received messages only
  QRect bubble;
  QRect text;  // the text inside the bubble
  QRect status;
  QRect selectBox;  // select mode only, never on a middle line
  QRect todo;       // the flag of an open todo (a press completes it)
  State state = State::none;
  int height = 0;
};

class MessageCellDelegate : public QStyledItemDelegate {
 public:
  explicit MessageCellDelegate(QObject* parent = nullptr);
  ~MessageCellDelegate() override;
  void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) const override;
  QSize sizeHint(const QStyleOptionViewItem& o, const QModelIndex& i) const override;

  // The cell of `row` at `width`; its text document comes from the cache.
  MessageCellLayout layout(const DialogueProvider& row, int width) const;
  // The bubble's text document of a row (built once per row object).
  QTextDocument* document(const DialogueProvider& row) const;
  void forget(const QString& key);
  // The selection to paint (owned by the view; may be null).
  void setSelection(const BubbleSelection* s) { selection_ = s; }
  // Number of layouts computed (tests see that heights are cached).
  int layoutsComputed() const { return computed_; }
  // The located message's cell flashes grey from `sinceMs` (app clock) and
  // fades out in a second; an empty id highlights nothing.
  void setHighlight(const QString& msgid, std::int64_t sinceMs) {
    highlightId_ = msgid;
    highlightSince_ = sinceMs;
  }
  // The highlight behind the cell of `msgid` at `nowMs` (transparent when none).
  QColor highlightAt(const std::string& msgid, std::int64_t nowMs) const;
  // Select mode: every cell but the middle lines gets its check box, checked
  // for the row objects in `selected`.
  void setSelectMode(bool on, const DialogueRows& selected);
  bool isSelectMode() const { return selectMode_; }
  bool isSelected(const DialogueProvider& row) const;
  // An open todo of the row that the user may complete from its flag.
  static bool hasTodoFlag(const DialogueProvider& row);
  // The sender's picture as the cell draws it (the placeholder until it has loaded).
  QPixmap avatarOf(const DialogueProvider& row) const;

 private:
  struct Cached;
  mutable QHash<QString, std::shared_ptr<Cached>> cache_;
  mutable QHash<QString, QPixmap> avatars_;  // by address, drawn at the cell's size
  bool selectMode_ = false;
  std::set<const DialogueProvider*> selected_;
  mutable int computed_ = 0;
  const BubbleSelection* selection_ = nullptr;
  QString highlightId_;
  std::int64_t highlightSince_ = 0;
};

class MessageListView : public platform::pages::View<MessageListComponentState> {
 public:
  MessageListView();
  ~MessageListView() override;
  void build() override;
  void render(const MessageListComponentState& s) override;

  QListView* list() const { return list_; }
  MessageRowModel* model() const { return model_; }
  MessageCellDelegate* delegate() const { return delegate_; }
  BubbleSelection* selection() const { return selection_.get(); }
  // Select-all of the bubble `msgid` (the home's select-all key).
  void selectAllOf(const QString& msgid);
  // Copies selected text: its plain text, then its chat markup as rich entries.
  static void copyRich(const QString& selected);
  // Distance of the list under `root` from its bottom (0 without a list).
  static int distanceFromBottom(QWidget* root);
  // History-browsing mode's way back to the newest messages (hidden otherwise).
  QPushButton* backToLatest() const { return backToLatest_; }
  Watarmark* watermark() const { return watermark_; }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  // A new width of the rows' viewport: every cell's height again.
  void relayoutForWidth(const QResizeEvent* e);
  void loadAtEdges();
  void maybeLoadOlder();
  // Near the bottom: newer rows of a record window or of the located window.
  void maybeLoadNewer();
  // A right click: the avatar menu, the text bubble's menu or the message's menu.
  void openMenuAt(QPoint pos);
  // The text document of the row with `key`, or nullptr when it is not listed.
  QTextDocument* documentOf(const QString& key) const;
  // The selectable text area of the row with `key` in viewport coordinates.
  QRect textRectOf(const QString& key) const;
  bool routeMouse(QEvent* e);
  bool routeKey(QEvent* e);
  // The cell's own controls on a left press and release: the check box layer
  // of select mode, the todo flag, the avatar, the failure icon and the
  // bubble's links; the long press's menu.
  void pressCell(QMouseEvent* e);
  void releaseCell(QMouseEvent* e);
  // A tap at `at` (text coordinates) in a text bubble: a link, mail address or picture.
  void clickText(const DialoguePtr& row, QPoint at);
  void toggleSelected(const DialoguePtr& row);
  void showCellTip(QHelpEvent* e);
  // Dispatches now, or after the store's update when render() is running.
  void dispatchOutsideRender(const platform::pages::Action& a);
  std::unique_ptr<BubbleSelection> selection_;
  std::shared_ptr<BelmoSelectableRegionState> region_;  // of the focused bubble
  QListView* list_ = nullptr;
  MessageRowModel* model_ = nullptr;
  MessageCellDelegate* delegate_ = nullptr;
  // The unread and at-me tips (taps scroll to the boundary or the mention).
  QLabel* unreadTip_ = nullptr;
  QLabel* atMeTip_ = nullptr;
  QLabel* spinner_ = nullptr;
  QPushButton* backToLatest_ = nullptr;
  Watarmark* watermark_ = nullptr;
  QString watermarkText_;
  // The located message's flash: repaints until it has faded.
  QString highlightId_;
  platform::async::Timer highlightFrames_;
  void placeOverlays();
  void updateWatermark();
  int appliedScroll_ = 0;
  // The left press a tap or a long press starts from (viewport coordinates).
  QPersistentModelIndex pressed_;
  QPoint pressAt_;
  platform::async::Timer longPress_;
  bool longPressed_ = false;  // the press became a long press: its release taps nothing
  DialogueRows selected_;     // select mode's rows, as the list state holds them
  bool selectMode_ = false;
  bool isLoading_ = false;
  // Set while render() runs: a scroll it makes must not dispatch from inside
  // the store's update (the state being drawn would be replaced under it).
  bool rendering_ = false;
  bool atEnd_ = false;
  bool viewDidLoad_ = false;
  bool selectRecoder_ = false;
  bool historyState_ = false;
  bool historyBottomMore_ = false;
  bool bottomLoading_ = false;
};
