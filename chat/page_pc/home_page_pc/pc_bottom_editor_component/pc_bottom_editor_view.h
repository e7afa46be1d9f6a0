// The composer's view: the tool bar slot, the pending quote, the editor with
// its keys and right-click menu, the optional send button and the @-member
// list over the message list.
#pragma once

#include "page_pc/home_page_pc/pc_bottom_editor_component/pc_bottom_editor_state.h"

#include "platform/pages/page.h"

#include <QPoint>
#include <QPointer>
#include <QTextEdit>

#include <memory>
#include <optional>

class QLabel;
class QListWidget;
class QPushButton;
class CustomExtendTextSelectionControls;
class PcBottomEditorView;

// What Return does while the @-member list is shown: pick the highlighted
// member, or, during an input-method composition, leave the key to the editor.
// A widget around the composer may supply its own; it is handed the
// composer's own action as `callingAction`.
class ChooseMemberAction {
 public:
  explicit ChooseMemberAction(PcBottomEditorView* view = nullptr) : view_(view) {}
  virtual ~ChooseMemberAction() = default;
  virtual void invoke();
  // The one-shot answer when set (then cleared), else the calling action's,
  // else true.
  bool consumesKey();

  ChooseMemberAction* callingAction = nullptr;

  // `action` answers the pick key for every composer inside `around` (none
  // removes it); it is dropped with `around`.
  static void setOverride(QWidget* around, std::shared_ptr<ChooseMemberAction> action);
  static std::shared_ptr<ChooseMemberAction> overrideFor(const QWidget* editor);

 protected:
  void setAnswer(bool consumed) { answer_ = consumed; }

 private:
  PcBottomEditorView* view_;
  std::optional<bool> answer_;
};

// The editor: key bindings, paste through the clipboard plug-in, double
// click selects all, right click opens the composer's menu.
class BottomEditorTextEdit : public QTextEdit {
 public:
  explicit BottomEditorTextEdit(PcBottomEditorView* owner);

  void handlePaste();
  void handleUnicodeToImagePaste();
  void handleCopy();
  void handleCut();
  // Opens the menu with its anchor at `anchor` (editor coordinates): at once
  // when the editor has the focus, else once the focus it is given has arrived.
  void showMenuAt(const QPoint& anchor);
  void hideSelectionMenu();
  QWidget* selectionMenu() const { return menu_; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void insertFromMimeData(const QMimeData* source) override;

 private:
  void arrow(int direction);
  void openMenu(const QPoint& anchor);
  std::shared_ptr<CustomExtendTextSelectionControls> controls() const;
  PcBottomEditorView* owner_;
  QPointer<QWidget> menu_;
};

class PcBottomEditorView : public platform::pages::View<PcBottomEditorComponentState> {
 public:
  // The longest text sent as text; a longer one is offered as a file.
  static constexpr qsizetype kMaxSendText = 15360;
  static constexpr int kMenuRowWidth = 120;
  static constexpr int kMenuRowHeight = 44;
  static constexpr int kAtRowHeight = 40;

  void build() override;
  void render(const PcBottomEditorComponentState& s) override;

  const PcBottomEditorComponentState& current() const { return state_; }
  BottomEditorTextEdit* editor() const { return editor_; }
  // Sends what the editor holds (Return, or the send button).
  void submitContext();

  // Where the menu of `entries` rows goes for an anchor in window coordinates.
  static QPoint menuTopLeft(QPoint anchor, int windowHeight, int entries);
  // The @-list's scroll offset that keeps row `index` in view.
  static double atListScrollFor(int index, double offset);

 private:
  void showTooLong(const QString& text);
  void placeAtList();
  void positionAtList();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void moveEvent(QMoveEvent* e) override;

 private:
  PcBottomEditorComponentState state_;
  QWidget* quoteBar_ = nullptr;
  QLabel* quoteText_ = nullptr;
  BottomEditorTextEdit* editor_ = nullptr;
  QWidget* sendStrip_ = nullptr;
  QPushButton* sendButton_ = nullptr;
  QListWidget* atList_ = nullptr;
  QuillController* attached_ = nullptr;
};
