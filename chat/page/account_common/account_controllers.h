// The text controllers and focus nodes of the account pages' states. A state's
// copy shares them with the record it came from, so a field keeps what was
// typed across every action; the view binds its widget to them.
#pragma once

#include <QString>

#include <functional>
#include <memory>

class AccountTextController {
 public:
  AccountTextController() = default;
  explicit AccountTextController(QString text) : text_(std::move(text)) {}

  const QString& text() const { return text_; }
  // The cursor position; -1 until something placed it.
  int cursor() const { return cursor_; }
  // A change made by the page: the bound widget shows it, the cursor at `cursor`
  // (the end when negative).
  void setText(const QString& text, int cursor = -1) {
    text_ = text;
    cursor_ = cursor < 0 ? text.size() : cursor;
    if (onSet)
      onSet(text_, cursor_);
  }
  // A change typed into the bound widget (nothing is sent back to it).
  void edited(const QString& text, int cursor) {
    text_ = text;
    cursor_ = cursor;
  }
  std::function<void(const QString& text, int cursor)> onSet;

 private:
  QString text_;
  int cursor_ = -1;
};
using AccountTextControllerPtr = std::shared_ptr<AccountTextController>;

inline AccountTextControllerPtr newTextController(QString text = {}) {
  return std::make_shared<AccountTextController>(std::move(text));
}

class AccountFocusNode {
 public:
  bool hasFocus() const { return focus_; }
  void requestFocus() { set(true); }
  void unfocus() { set(false); }
  // The bound widget's focus changed.
  void changed(bool focus) { focus_ = focus; }
  std::function<void(bool focus)> onRequest;

 private:
  void set(bool focus) {
    focus_ = focus;
    if (onRequest)
      onRequest(focus);
  }
  bool focus_ = false;
};
using AccountFocusNodePtr = std::shared_ptr<AccountFocusNode>;

inline AccountFocusNodePtr newFocusNode() {
  return std::make_shared<AccountFocusNode>();
}
