// The body of a message row as the message list draws it: its fixed bubble,
// the list's drawn bubble, or the row's text document. For the lists that
// show stored messages outside the conversation (records, forwarded records).
#pragma once

#include "module/message_list/message_list_view.h"

#include <QRect>
#include <QSize>

class DialogueProvider;
class QPainter;
class QWidget;

class MessageBodyCell {
 public:
  // The body's size when it may be `maxWidth` wide.
  QSize size(const DialogueProvider& row, int maxWidth) const;
  void paint(QPainter* p,
             const DialogueProvider& row,
             const QRect& body,
             const QWidget* view) const;

 private:
  MessageCellDelegate cells_;  // the list's text documents of the bodies
};
