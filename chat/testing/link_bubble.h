// One received text bubble in a message list, in a window of its own: shown
// from a message's text (plain, or the composer's markup), clicked on a part
// of its text, and its links read back as drawn.
#pragma once

#include "models/conversation.h"
#include "module/message_list/message_list_view.h"
#include "utils/chat_text_helper.h"

#include "testing/link_cases.h"
#include "testing/qt_test_support.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QListView>
#include <QMouseEvent>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>

#include <memory>
#include <string>

namespace testing_support {

class LinkBubble {
 public:
  LinkBubble() : host_(std::make_unique<QWidget>()) {
    auto* layout = new QVBoxLayout(host_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new MessageListView();
    layout->addWidget(view_);
    view_->build();
    host_->resize(700, 500);
    host_->show();
  }
  QWidget* window() const { return host_.get(); }
  QTextDocument* document() const { return view_->delegate()->document(*row_); }

  void show(const QString& content, bool markup) {
    auto r = std::make_shared<DialogueProvider>();
    r->msgid = std::string("m1");
    r->lastUpdateTime = 1000;
    r->direction = 0;
    r->type = 1;
    r->content = content.toStdString();
    r->name = std::string("Li Na");
    if (markup)
      r->mixContent = std::make_shared<const TextParts>(ChatTextHelper::analysis(content));
    MessageListComponentState s;
    s.isMessagesLoaded = true;
    s.conversation = std::make_shared<Conversation>();
    s.messages = {r};
    row_ = r;
    view_->render(s);
    view_->list()->doItemsLayout();
    settle(5);
  }
  // Clicks the middle of the first characters of `text` in the bubble.
  void clickOn(const QString& text) {
    QListView* list = view_->list();
    const QRect cell = list->visualRect(view_->model()->index(0));
    const MessageCellLayout L = view_->delegate()->layout(*row_, cell.width());
    QTextDocument* doc = view_->delegate()->document(*row_);
    const int at = doc->toPlainText().indexOf(text);
    ASSERT_GE(at, 0) << doc->toPlainText().toStdString();
    const QTextBlock block = doc->findBlock(at);
    const int inBlock = at + 1 - block.position();
    const QTextLine line = block.layout()->lineForTextPosition(inBlock);
    ASSERT_TRUE(line.isValid());
    const QPointF blockTop = doc->documentLayout()->blockBoundingRect(block).topLeft();
    const QPoint p = cell.topLeft() + L.text.topLeft() +
                     QPoint(int(line.cursorToX(inBlock) + blockTop.x()),
                            int(blockTop.y() + line.y() + line.height() / 2));
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent e(type, QPointF(p), QPointF(list->viewport()->mapToGlobal(p)), Qt::LeftButton,
                    type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                    Qt::NoModifier);
      QApplication::sendEvent(list->viewport(), &e);
    }
    settle(10);
  }

  // The bubble's links in order, each as its text and where it leads
  // ("text -> href"), in one line.
  std::string anchors() const {
    QStringList out;
    QString lastHref;
    QTextDocument* doc = view_->delegate()->document(*row_);
    bool open = false;  // the last fragment was part of a link
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
      for (auto it = b.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        const QTextCharFormat cf = f.charFormat();
        if (!cf.isAnchor()) {
          open = false;
          continue;
        }
        if (open && lastHref == cf.anchorHref()) {
          out.back().insert(out.back().indexOf(QStringLiteral(" -> ")), f.text());
        } else {
          out << f.text() + QStringLiteral(" -> ") + cf.anchorHref();
          lastHref = cf.anchorHref();
        }
        open = true;
      }
      open = false;
    }
    return linkList(out);
  }

 private:
  std::unique_ptr<QWidget> host_;
  MessageListView* view_ = nullptr;
  DialoguePtr row_;
};

}  // namespace testing_support
