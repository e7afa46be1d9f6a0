// The desktop editor's selection controls: copy and cut as rich clipboard
// entries, paste through the clipboard plug-in (pictures and files go to the
// composer's paste, plain text otherwise) and "paste as image".
#pragma once

#include <QVariantList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

class QTextEdit;
class QuillController;

class CustomExtendTextSelectionControls
    : public std::enable_shared_from_this<CustomExtendTextSelectionControls> {
 public:
  // Receives the clipboard's entries and whether "paste as image" asked for them.
  using ImagePasteCallback = std::function<void(const QVariantList& entries, bool unicodeToImage)>;

  ImagePasteCallback imagePasteCallback;
  std::weak_ptr<QuillController> quillController;
  // Hides the editor's selection menu (set by the editor that shows it).
  std::function<void()> hideToolbar;

  // Copies the selection, converted to message markup; nothing when collapsed.
  QCoro::Task<void> handleCopy();
  // Starts the copy, then deletes the selection, the caret at its start.
  void handleCut();
  // Entries to the paste callback; without any, the clipboard's plain text
  // into `editor`.
  QCoro::Task<void> handlePaste(QTextEdit* editor);
  // Entries asked for as images to the paste callback, then the menu hidden;
  // without entries nothing happens.
  QCoro::Task<void> handleUnicodeToImagePaste();

  // The message markup a copy of the current selection writes (empty when
  // there is nothing to copy).
  QString selectionMarkup() const;
};
