#include "module/message_list/bubble_selection.h"

#include <algorithm>
#include <utility>

#include "platform/async/clock.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

static_assert(BubbleSelection::kObjectTextProperty == QTextFormat::UserProperty + 41);

BubbleSelection::BubbleSelection(Resolver resolver) : resolve_(std::move(resolver)) {}

BubbleSelection::~BubbleSelection() {
  cancelPending();
}

void BubbleSelection::cancelPending() {
  if (pendingSelectAll_)
    platform::async::Clock::current().cancel(pendingSelectAll_);
  pendingSelectAll_ = 0;
}

std::vector<BubbleSelection::Selectable> BubbleSelection::selectables(const QTextDocument& doc) {
  std::vector<Selectable> out;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      if (!f.isValid())
        continue;
      const QString t = f.text();
      int runStart = f.position();
      for (int i = 0; i < t.size(); ++i) {
        if (t[i] != QChar::ObjectReplacementCharacter)
          continue;
        const int at = f.position() + i;
        if (at > runStart)
          out.push_back({runStart, at, false});
        out.push_back({at, at + 1, true});
        runStart = at + 1;
      }
      if (f.position() + int(t.size()) > runStart)
        out.push_back({runStart, f.position() + int(t.size()), false});
    }
  }
  return out;
}

QString BubbleSelection::textOf(const QTextDocument& doc, int from, int to) {
  QString out;
  for (const Selectable& s : selectables(doc)) {
    const int a = std::max(from, s.from);
    const int b = std::min(to, s.to);
    if (a >= b)
      continue;
    if (s.object) {
      QTextCursor c(const_cast<QTextDocument*>(&doc));
      c.setPosition(a + 1);
      out += c.charFormat().property(kObjectTextProperty).toString();
      continue;
    }
    QTextCursor c(const_cast<QTextDocument*>(&doc));
    c.setPosition(a);
    c.setPosition(b, QTextCursor::KeepAnchor);
    // Paragraph separators from the cursor become line breaks.
    out += c.selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  }
  return out;
}

int BubbleSelection::hit(QPointF pos) const {
  QTextDocument* doc = msgid_.isEmpty() ? nullptr : resolve_(msgid_);
  if (!doc)
    return -1;
  const int at = doc->documentLayout()->hitTest(pos, Qt::FuzzyHit);
  return at < 0 ? 0 : at;
}

void BubbleSelection::press(const QString& msgid, QPointF pos) {
  cancelPending();
  movingEnd_.reset();
  if (msgid != msgid_) {
    moveFocus(msgid);
  } else {
    anchor_ = position_ = -1;
  }
  anchor_ = position_ = hit(pos);
  report();
}

void BubbleSelection::drag(QPointF pos) {
  if (anchor_ < 0)
    return;
  const int at = hit(pos);
  if (at < 0 || at == position_)
    return;
  position_ = at;
  report();
}

void BubbleSelection::release() {
  report();
}

void BubbleSelection::doubleClick(const QString& msgid) {
  cancelPending();
  pendingSelectAll_ = platform::async::Clock::current().schedule(kSelectAllDelayMs, [this, msgid] {
    pendingSelectAll_ = 0;
    if (msgid != msgid_ || !resolve_(msgid))
      return;
    selectAll();
  });
}

void BubbleSelection::selectAll() {
  QTextDocument* doc = msgid_.isEmpty() ? nullptr : resolve_(msgid_);
  if (!doc)
    return;
  anchor_ = 0;
  position_ = doc->characterCount() - 1;  // without the closing separator
  report();
}

void BubbleSelection::selectAllOf(const QString& msgid) {
  if (msgid.isEmpty() || !resolve_(msgid))
    return;
  if (msgid != msgid_) {
    cancelPending();
    moveFocus(msgid);
  }
  selectAll();
}

void BubbleSelection::moveFocus(const QString& msgid) {
  // The old bubble loses the focus and with it its selection.
  clear();
  const QString lost = std::exchange(msgid_, msgid);
  if (!focusChanged_)
    return;
  if (!lost.isEmpty())
    focusChanged_(lost, false);
  if (!msgid_.isEmpty())
    focusChanged_(msgid_, true);
}

void BubbleSelection::clear() {
  anchor_ = position_ = -1;
  movingEnd_.reset();
  report();
}

void BubbleSelection::blur() {
  cancelPending();
  moveFocus(QString());
}

std::pair<int, int> BubbleSelection::range() const {
  if (!hasSelection())
    return {-1, -1};
  return {std::min(anchor_, position_), std::max(anchor_, position_)};
}

std::optional<QString> BubbleSelection::selectedText() const {
  if (!hasSelection())
    return std::nullopt;
  QTextDocument* doc = resolve_(msgid_);
  if (!doc)
    return std::nullopt;
  const auto [from, to] = range();
  return textOf(*doc, from, to);
}

bool BubbleSelection::copy() const {
  const auto text = selectedText();
  if (!text || text->isEmpty())
    return false;
  QGuiApplication::clipboard()->setText(*text);
  return true;
}

bool BubbleSelection::movingEnd(bool forward) {
  if (!movingEnd_) {
    const bool reversed = anchor_ > position_;
    movingEnd_ = forward != reversed;
  }
  return *movingEnd_;
}

bool BubbleSelection::moveEdge(int op, bool forward) {
  QTextDocument* doc = msgid_.isEmpty() ? nullptr : resolve_(msgid_);
  if (!doc || anchor_ < 0 || selectables(*doc).empty())
    return false;
  // anchor_ is the start edge, position_ the end edge.
  int& edge = movingEnd(forward) ? position_ : anchor_;
  QTextCursor cur(doc);
  cur.setPosition(std::clamp(edge, 0, doc->characterCount() - 1));
  cur.movePosition(QTextCursor::MoveOperation(op));
  edge = cur.position();
  report();
  return true;
}

bool BubbleSelection::extend(Granularity granularity, bool forward) {
  QTextCursor::MoveOperation op = QTextCursor::NoMove;
  switch (granularity) {
    case Granularity::character:
      op = forward ? QTextCursor::NextCharacter : QTextCursor::PreviousCharacter;
      break;
    case Granularity::word:
      op = forward ? QTextCursor::NextWord : QTextCursor::PreviousWord;
      break;
    case Granularity::line:
      op = forward ? QTextCursor::EndOfLine : QTextCursor::StartOfLine;
      break;
    case Granularity::document:
      op = forward ? QTextCursor::End : QTextCursor::Start;
      break;
  }
  return moveEdge(op, forward);
}

bool BubbleSelection::extendVertically(bool forward) {
  return moveEdge(forward ? QTextCursor::Down : QTextCursor::Up, forward);
}

void BubbleSelection::report() {
  auto now = selectedText();
  if (now == reported_)
    return;
  reported_ = now;
  if (changed_)
    changed_(reported_);
}
