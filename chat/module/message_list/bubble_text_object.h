// The inline objects of a bubble's text document: emoticons, laid out as one
// character each that stands for its token text (the selection copies that).
#pragma once

#include <QObject>
#include <QTextObjectInterface>

class QTextCursor;

class BubbleTextObject : public QObject, public QTextObjectInterface {
  Q_OBJECT
  Q_INTERFACES(QTextObjectInterface)

 public:
  static constexpr int kEmoticonType = QTextFormat::UserObject + 29;
  static constexpr int kSize = 20;

  using QObject::QObject;
  // Registers the handler with `doc` (once per document).
  static void install(QTextDocument* doc);
  // Inserts an emoticon standing for `token` at the cursor.
  static void insertEmoticon(QTextCursor& cur, const QString& token);

  QSizeF intrinsicSize(QTextDocument* doc, int pos, const QTextFormat& format) override;
  void drawObject(QPainter* p,
                  const QRectF& rect,
                  QTextDocument* doc,
                  int pos,
                  const QTextFormat& format) override;
};
