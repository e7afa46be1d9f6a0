// The composer's editor controller: a rich-text document and its selection.
// Pictures and emoticons are inline objects whose format carries their kind,
// the token text they were made from and their source file, so every object
// gives its own token back. Offsets are offsets into the plain text: the
// document's characters with one U+FFFC per object, ending with "\n".
#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTextCursor>
#include <QTextObjectInterface>

class QTextDocument;
class QTextEdit;
class QTextCharFormat;

// What an inline object of the editor is.
enum class EditorObjectKind { image = 1, emoticon = 2 };

struct EditorObject {
  EditorObjectKind kind = EditorObjectKind::image;
  QString token;   // the token text it was made from
  QString source;  // local file or asset path; empty when unknown
  double width = 0;
  double height = 0;
  QString style;  // the tall-picture style; empty for none
};

// Draws the inline objects at their sizes (a grey box for an unknown source).
class EditorObjectRenderer : public QObject, public QTextObjectInterface {
  Q_OBJECT
  Q_INTERFACES(QTextObjectInterface)

 public:
  using QObject::QObject;
  QSizeF intrinsicSize(QTextDocument* doc, int posInDocument, const QTextFormat& format) override;
  void drawObject(QPainter* painter,
                  const QRectF& rect,
                  QTextDocument* doc,
                  int posInDocument,
                  const QTextFormat& format) override;

 private:
  QHash<QString, QImage> images_;
};

class QuillController : public QObject {
  Q_OBJECT

 public:
  explicit QuillController(QObject* parent = nullptr);
  ~QuillController() override;

  QTextDocument* document() const { return document_; }

  // The plain text (objects as U+FFFC, final "\n").
  QString plainText() const;
  int plainLength() const;

  int baseOffset() const;
  int extentOffset() const;
  bool collapsed() const { return baseOffset() == extentOffset(); }
  // Clamped to the plain text (the final "\n" cannot be passed).
  void setSelection(int base, int extent);
  void setCursor(int offset) { setSelection(offset, offset); }
  // The selection as a cursor on the document (anchor = base).
  QTextCursor selectionCursor() const;

  // Inserts literal text at `offset` (a "\n" becomes a line break).
  void insertText(int offset, const QString& text);
  // Replaces [start, end) by literal text.
  void replaceText(int start, int end, const QString& text);
  void insertObject(int offset, const EditorObject& object);
  // The object at `offset`, if there is one.
  bool objectAt(int offset, EditorObject* out) const;

  // Changes between these two are one edit: one undo step and one change
  // notification at the end. They nest.
  void beginEdit();
  void endEdit();

  // Empties the document; the selection goes back to 0.
  void clear();

  // The view that shows this document: its cursor is the selection from now.
  void attachView(QTextEdit* view);
  QTextEdit* view() const { return view_; }

  // An input-method composition under way in the view.
  bool composing() const;

  static int objectType();
  static QTextCharFormat objectFormat(const EditorObject& object);
  static EditorObject objectOf(const QTextCharFormat& format);

 signals:
  // The document or the selection changed.
  void changed();

 private:
  void setDocumentCursor(const QTextCursor& c);
  void notify();

  QTextDocument* document_;
  QTextCursor cursor_;
  QTextEdit* view_ = nullptr;  // cleared when it goes
  QTextCursor editCursor_;
  int editDepth_ = 0;
  bool pending_ = false;
};
