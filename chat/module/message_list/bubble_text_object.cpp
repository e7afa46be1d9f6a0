#include "module/message_list/bubble_text_object.h"

#include "module/message_list/bubble_selection.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextCursor>
#include <QTextDocument>

void BubbleTextObject::install(QTextDocument* doc) {
  auto* handler = new BubbleTextObject(doc);
  doc->documentLayout()->registerHandler(kEmoticonType, handler);
}

void BubbleTextObject::insertEmoticon(QTextCursor& cur, const QString& token) {
  QTextCharFormat f;
  f.setObjectType(kEmoticonType);
  f.setProperty(BubbleSelection::kObjectTextProperty, token);
  f.setToolTip(token);
  cur.insertText(QString(QChar::ObjectReplacementCharacter), f);
}

QSizeF BubbleTextObject::intrinsicSize(QTextDocument*, int, const QTextFormat&) {
  return QSizeF(kSize, kSize);
}

void BubbleTextObject::drawObject(QPainter* p,
                                  const QRectF& rect,
                                  QTextDocument*,
                                  int,
                                  const QTextFormat&) {
  // The face until the emoticon's picture is at hand.
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  const QRectF r = rect.adjusted(1, 1, -1, -1);
  p->setPen(QPen(QColor(0xE0, 0xA0, 0x20), 1));
  p->setBrush(QColor(0xFF, 0xD5, 0x4F));
  p->drawEllipse(r);
  p->setBrush(QColor(0x60, 0x40, 0x10));
  p->setPen(Qt::NoPen);
  const double e = r.width() / 10;
  p->drawEllipse(QPointF(r.left() + r.width() * 0.33, r.top() + r.height() * 0.4), e, e);
  p->drawEllipse(QPointF(r.left() + r.width() * 0.67, r.top() + r.height() * 0.4), e, e);
  p->setPen(QPen(QColor(0x60, 0x40, 0x10), 1.2));
  p->setBrush(Qt::NoBrush);
  p->drawArc(r.adjusted(r.width() * 0.25, r.height() * 0.3, -r.width() * 0.25, -r.height() * 0.2),
             200 * 16, 140 * 16);
  p->restore();
}
