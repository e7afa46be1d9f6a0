// Selecting text in message bubbles: the document's selectables, the joined
// content of a range, focus moving between bubbles, the delayed select-all of
// a double click, copying, and the list view routing the mouse to a bubble.
#include "module/message_list/bubble_selection.h"

#include "module/message_list/bubble_text_object.h"
#include "module/message_list/message_list_view.h"
#include "platform/async/clock.h"
#include "testing/widget_app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QListView>
#include <QMouseEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <map>
#include <memory>

namespace {

// "ab" emoticon "cd": positions a=0 b=1 [obj]=2 c=3 d=4.
std::unique_ptr<QTextDocument> bsgDoc(const QString& before, const QString& after) {
  auto d = std::make_unique<QTextDocument>();
  d->setDocumentMargin(0);
  BubbleTextObject::install(d.get());
  QTextCursor c(d.get());
  c.insertText(before);
  BubbleTextObject::insertEmoticon(c, QStringLiteral("[smile]"));
  c.insertText(after);
  d->setTextWidth(400);
  return d;
}

struct BsgClock {
  platform::async::ManualClock clock;
  BsgClock() { platform::async::Clock::setCurrent(&clock); }
  ~BsgClock() { platform::async::Clock::setCurrent(nullptr); }
};

// The two bubbles "A" and "B" by msgid; a removed one resolves to nothing.
struct BsgBubbles {
  std::map<QString, std::unique_ptr<QTextDocument>> docs;
  std::vector<std::optional<QString>> reports;
  BubbleSelection sel{[this](const QString& id) -> QTextDocument* {
    auto it = docs.find(id);
    return it == docs.end() ? nullptr : it->second.get();
  }};
  BsgBubbles() {
    docs[QStringLiteral("A")] = bsgDoc(QStringLiteral("ab"), QStringLiteral("cd"));
    docs[QStringLiteral("B")] = bsgDoc(QStringLiteral("hello "), QStringLiteral(" world"));
    sel.setChanged([this](const std::optional<QString>& t) { reports.push_back(t); });
  }
  // The document point of position `pos` in bubble `id` (its left edge, mid line).
  QPointF at(const QString& id, int pos) {
    QTextCursor c(docs[id].get());
    c.setPosition(pos);
    const QTextLine line = c.block().layout()->lineForTextPosition(pos - c.block().position());
    return QPointF(line.cursorToX(pos - c.block().position()), line.y() + line.height() / 2);
  }
};

TEST(BubbleSelection, SelectablesAreRunsAndObjects) {
  testing_support::widgetApp();
  auto d = bsgDoc(QStringLiteral("ab"), QStringLiteral("cd"));
  const auto s = BubbleSelection::selectables(*d);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(std::make_tuple(s[0].from, s[0].to, s[0].object), std::make_tuple(0, 2, false));
  EXPECT_EQ(std::make_tuple(s[1].from, s[1].to, s[1].object), std::make_tuple(2, 3, true));
  EXPECT_EQ(std::make_tuple(s[2].from, s[2].to, s[2].object), std::make_tuple(3, 5, false));
}

TEST(BubbleSelection, DragJoinsTheSelectedPartsOfEachSelectable) {
  testing_support::widgetApp();
  struct Case {
    int from, to;
    std::optional<QString> text;
  } cases[] = {
      {0, 5, QStringLiteral("ab[smile]cd")},  // text, emoticon, text
      {1, 4, QStringLiteral("b[smile]c")},
      {4, 1, QStringLiteral("b[smile]c")},  // dragged backwards
      {2, 3, QStringLiteral("[smile]")},
      {0, 2, QStringLiteral("ab")},
      {3, 3, std::nullopt},  // a press without a drag selects nothing
  };
  for (const Case& c : cases) {
    BsgBubbles b;
    b.sel.press(QStringLiteral("A"), b.at(QStringLiteral("A"), c.from));
    b.sel.drag(b.at(QStringLiteral("A"), c.to));
    b.sel.release();
    EXPECT_EQ(b.sel.selectedText(), c.text) << c.from << "->" << c.to;
    EXPECT_EQ(b.reports.empty() ? std::nullopt : b.reports.back(), c.text);
  }
}

TEST(BubbleSelection, PressInAnotherBubbleClearsTheFirst) {
  testing_support::widgetApp();
  BsgBubbles b;
  b.sel.press(QStringLiteral("A"), b.at(QStringLiteral("A"), 0));
  b.sel.drag(b.at(QStringLiteral("A"), 2));
  ASSERT_EQ(b.reports.back(), QStringLiteral("ab"));
  b.sel.press(QStringLiteral("B"), b.at(QStringLiteral("B"), 0));
  EXPECT_EQ(b.sel.focused(), QStringLiteral("B"));
  EXPECT_FALSE(b.sel.hasSelection());
  EXPECT_EQ(b.reports.back(), std::nullopt);  // A reported empty content
  b.sel.drag(b.at(QStringLiteral("B"), 5));
  EXPECT_EQ(b.reports.back(), QStringLiteral("hello"));
  // A tap beside any text clears it.
  b.sel.clear();
  EXPECT_EQ(b.reports.back(), std::nullopt);
  EXPECT_EQ(b.sel.range(), std::make_pair(-1, -1));
}

TEST(BubbleSelection, DoubleClickSelectsAllAfterTheDelay) {
  testing_support::widgetApp();
  {
    BsgClock c;
    BsgBubbles b;
    b.sel.press(QStringLiteral("B"), b.at(QStringLiteral("B"), 1));
    b.sel.doubleClick(QStringLiteral("B"));
    c.clock.advance(BubbleSelection::kSelectAllDelayMs - 1);
    EXPECT_FALSE(b.sel.hasSelection());
    c.clock.advance(1);
    EXPECT_EQ(b.sel.selectedText(), QStringLiteral("hello [smile] world"));
    EXPECT_EQ(b.sel.range(), std::make_pair(0, 13));
  }
  {  // the bubble left the list meanwhile
    BsgClock c;
    BsgBubbles b;
    b.sel.press(QStringLiteral("B"), b.at(QStringLiteral("B"), 1));
    b.sel.doubleClick(QStringLiteral("B"));
    b.docs.erase(QStringLiteral("B"));
    c.clock.advance(100);
    EXPECT_FALSE(b.sel.hasSelection());
  }
  {  // a press in another bubble came first
    BsgClock c;
    BsgBubbles b;
    b.sel.press(QStringLiteral("B"), b.at(QStringLiteral("B"), 1));
    b.sel.doubleClick(QStringLiteral("B"));
    b.sel.press(QStringLiteral("A"), b.at(QStringLiteral("A"), 0));
    c.clock.advance(100);
    EXPECT_FALSE(b.sel.hasSelection());
    EXPECT_EQ(c.clock.pending(), 0u);
  }
  {  // the selection itself is gone: its timer is cancelled
    BsgClock c;
    {
      BsgBubbles b;
      b.sel.press(QStringLiteral("B"), b.at(QStringLiteral("B"), 1));
      b.sel.doubleClick(QStringLiteral("B"));
    }
    EXPECT_EQ(c.clock.pending(), 0u);
  }
}

TEST(BubbleSelection, CopyPutsThePlainTextOnTheClipboard) {
  testing_support::widgetApp();
  BsgBubbles b;
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  EXPECT_FALSE(b.sel.copy());  // nothing selected: the clipboard stays
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
  b.sel.press(QStringLiteral("A"), b.at(QStringLiteral("A"), 1));
  b.sel.drag(b.at(QStringLiteral("A"), 5));
  EXPECT_TRUE(b.sel.copy());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("b[smile]cd"));
  EXPECT_TRUE(b.sel.hasSelection());  // copying keeps the selection
}

DialoguePtr bsgRow(const std::string& id, TextParts parts) {
  auto r = std::make_shared<DialogueProvider>();
  r->msgid = id;
  r->type = 1;
  r->direction = 0;
  r->name = std::string("Bob");
  r->mixContent = std::make_shared<const TextParts>(std::move(parts));
  return r;
}

void bsgMouse(QWidget* w, QEvent::Type t, QPoint p, Qt::MouseButtons buttons) {
  QMouseEvent e(t, QPointF(p), w->mapToGlobal(QPointF(p)),
                t == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

TEST(BubbleSelection, TheListRoutesTheMouseToTheBubbleUnderIt) {
  testing_support::widgetApp();
  MessageListView view;
  view.build();
  view.resize(600, 400);
  MessageListComponentState s;
  s.isMessagesLoaded = true;
  s.viewDidLoad = true;
  s.messages = {bsgRow("m1", {TextPart("text", "ab"), TextPart("emoticon", "[smile]"),
                              TextPart("text", "cd")}),
                bsgRow("m2", {TextPart("text", "second bubble")})};
  view.render(s);
  view.show();
  QListView* list = view.list();
  list->doItemsLayout();
  QWidget* vp = list->viewport();
  auto textRect = [&](int row) {
    const QRect cell = list->visualRect(view.model()->index(row));
    return view.delegate()
        ->layout(*s.messages[std::size_t(row)], cell.width())
        .text.translated(cell.topLeft());
  };
  const QRect t1 = textRect(0);
  ASSERT_FALSE(t1.isEmpty());
  const int y1 = t1.top() + 8;
  bsgMouse(vp, QEvent::MouseButtonPress, QPoint(t1.left() + 1, y1), Qt::LeftButton);
  // Past the bubble's right edge the end stays at the text's end.
  bsgMouse(vp, QEvent::MouseMove, QPoint(t1.right() + 40, y1), Qt::LeftButton);
  bsgMouse(vp, QEvent::MouseButtonRelease, QPoint(t1.right() + 40, y1), Qt::NoButton);
  EXPECT_EQ(view.selection()->focused(), QStringLiteral("m1"));
  EXPECT_EQ(view.selection()->selectedText(), QStringLiteral("ab[smile]cd"));

  const QRect t2 = textRect(1);
  bsgMouse(vp, QEvent::MouseButtonPress, QPoint(t2.left() + 1, t2.top() + 8), Qt::LeftButton);
  EXPECT_EQ(view.selection()->focused(), QStringLiteral("m2"));
  EXPECT_FALSE(view.selection()->hasSelection());

  // The bubble leaves the list: its selection goes with it.
  s.messages.pop_back();
  view.render(s);
  EXPECT_TRUE(view.selection()->focused().isEmpty());
}

}  // namespace

namespace {

// Keyboard extension from a press at position 6 of "hello [smile] world" in
// bubble "B" (positions: "hello " 0-5, the emoticon 6, " world" 7-12), or from
// a dragged selection: which edge moves, by what, and the text it leaves.
TEST(BubbleSelection, KeyboardStepsExtendTheChosenEdge) {
  testing_support::widgetApp();
  using G = BubbleSelection::Granularity;
  struct Step {
    std::optional<G> by;  // none: vertically
    bool forward;
  };
  struct Case {
    const char* name;
    int from, to;  // the drag that makes the selection (from == to: a press only)
    std::vector<Step> steps;
    std::pair<int, int> range;
  } cases[] = {
      {"one character on from a press", 3, 3, {{G::character, true}}, {3, 4}},
      {"back by a character grows the start edge", 3, 5, {{G::character, false}}, {2, 5}},
      {"forward grows the end edge", 3, 5, {{G::character, true}}, {3, 6}},
      {"a reversed selection grows its start edge going forward",
       5,
       3,
       {{G::character, true}},
       {3, 6}},
      {"the first choice sticks: back then forward shrinks again",
       3,
       5,
       {{G::character, false}, {G::character, true}},
       {3, 5}},
      {"by word", 0, 0, {{G::word, true}}, {0, 6}},
      {"to the end of the line", 1, 1, {{G::line, true}}, {1, 13}},
      {"to the start of the document", 9, 11, {{G::document, false}}, {0, 11}},
      {"to the end of the document", 1, 2, {{G::document, true}}, {1, 13}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BsgBubbles b;
    b.sel.press("B", b.at("B", c.from));
    if (c.to != c.from)
      b.sel.drag(b.at("B", c.to));
    b.sel.release();
    for (const Step& s : c.steps)
      EXPECT_TRUE(s.by ? b.sel.extend(*s.by, s.forward) : b.sel.extendVertically(s.forward));
    EXPECT_EQ(b.sel.range(), c.range);
    ASSERT_FALSE(b.reports.empty());
    EXPECT_EQ(b.reports.back(), b.sel.selectedText());
  }
  // Down keeps the edge's horizontal place on the next line, up comes back.
  BsgBubbles v;
  v.docs["C"] = bsgDoc(QStringLiteral("first line\nsecond"), QString());
  v.sel.press("C", v.at("C", 2));
  v.sel.release();
  EXPECT_TRUE(v.sel.extendVertically(true));
  EXPECT_EQ(v.sel.range().first, 2);
  EXPECT_GE(v.sel.range().second, 11) << "not on the second line";
  EXPECT_LE(v.sel.range().second, 14);
  // Nothing pressed: nothing to extend.
  BsgBubbles none;
  EXPECT_FALSE(none.sel.extend(G::character, true));
  EXPECT_FALSE(none.sel.extendVertically(false));
}

}  // namespace
