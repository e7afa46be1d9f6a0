#include "module/message_list/message_body_cell.h"

#include "module/message_list/list_bubbles.h"
#include "module/message_list/processors/message_bubbles.h"
#include "res/theme_manager.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

QSize MessageBodyCell::size(const DialogueProvider& row, int maxWidth) const {
  if (const auto fixed = MessageBubbles::contentSize(row))
    return *fixed;
  if (const auto drawn = ListBubbles::contentSize(row, maxWidth))
    return *drawn;
  QTextDocument* doc = cells_.document(row);
  doc->setTextWidth(-1);
  doc->setTextWidth(std::min(maxWidth, int(std::ceil(doc->idealWidth()))));
  return doc->size().toSize();
}

void MessageBodyCell::paint(QPainter* p,
                            const DialogueProvider& row,
                            const QRect& body,
                            const QWidget* view) const {
  if (MessageBubbles::contentSize(row)) {
    MessageBubbles::paint(p, row, body, view);
    return;
  }
  if (ListBubbles::contentSize(row, body.width())) {
    ListBubbles::paint(p, row, body, view);
    return;
  }
  QTextDocument* doc = cells_.document(row);
  doc->setTextWidth(body.width());
  p->save();
  p->translate(body.topLeft());
  QAbstractTextDocumentLayout::PaintContext ctx;
  ctx.palette.setColor(QPalette::Text, ZVColors::getConvListTitleColor(view));
  ctx.clip = QRectF(0, 0, body.width(), body.height());
  doc->documentLayout()->draw(p, ctx);
  p->restore();
}
