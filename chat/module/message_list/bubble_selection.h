// Text selection inside the message list. A selection lives in one bubble at
// a time: it is a range of that bubble's text document, whose fragments (each
// run of text, each inline emoticon or picture) are the selectables. Pressing
// in another bubble moves the focus there and clears the old selection.
#pragma once

#include <QPointF>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QTextDocument;
class QTextCharFormat;

class BubbleSelection {
 public:
  // One selectable of a document: a run of text or a single inline object.
  struct Selectable {
    int from = 0;  // document positions, `to` exclusive
    int to = 0;
    bool object = false;
  };
  // The document of a bubble by its msgid, or nullptr once the bubble is gone.
  using Resolver = std::function<QTextDocument*(const QString& msgid)>;
  // The selected content (its plain text), or nothing; called on each change.
  using Changed = std::function<void(const std::optional<QString>& text)>;
  // A bubble gained (`focused` true) or lost the focus.
  using FocusChanged = std::function<void(const QString& msgid, bool focused)>;

  // Inline objects carry the text they stand for in this property.
  static constexpr int kObjectTextProperty = 0x100000 + 41;  // QTextFormat::UserProperty + 41
  static constexpr std::int64_t kSelectAllDelayMs = 70;

  explicit BubbleSelection(Resolver resolver);
  ~BubbleSelection();
  BubbleSelection(const BubbleSelection&) = delete;
  BubbleSelection& operator=(const BubbleSelection&) = delete;

  void setChanged(Changed cb) { changed_ = std::move(cb); }
  void setFocusChanged(FocusChanged cb) { focusChanged_ = std::move(cb); }

  // Mouse: a press focuses the bubble, clears any selection and starts the
  // start edge at `pos` (document coordinates); a drag moves the end edge.
  void press(const QString& msgid, QPointF pos);
  void drag(QPointF pos);
  void release();
  // A double click selects the whole bubble 70 ms later (app clock); nothing
  // happens when the bubble is gone or another press came first.
  void doubleClick(const QString& msgid);
  void selectAll();
  // Select-all of the bubble `msgid`, which takes the focus when another one
  // had it; nothing when the bubble is gone.
  void selectAllOf(const QString& msgid);
  void clear();
  // The focused bubble loses the focus (the list went away, another widget).
  void blur();

  // Keyboard extension of the focused bubble's selection, one step of
  // `granularity` forward or backward. The first step chooses the moving edge
  // (the end edge when going forward over an unreversed selection or backward
  // over a reversed one, else the start edge) and keeps it until the next
  // press. False when nothing is selected or pressed in a bubble.
  enum class Granularity { character, word, line, document };
  bool extend(Granularity granularity, bool forward);
  // One line down (forward) or up, keeping the edge's horizontal position.
  bool extendVertically(bool forward);

  const QString& focused() const { return msgid_; }
  bool hasSelection() const { return anchor_ >= 0 && anchor_ != position_; }
  // The selected range in the focused document, ordered; {-1,-1} without one.
  std::pair<int, int> range() const;
  // The selected content: the selectables' selected texts joined in order
  // with no separator, or nothing when nothing is selected.
  std::optional<QString> selectedText() const;
  // Puts the selected plain text on the clipboard; false when there is none.
  bool copy() const;

  static std::vector<Selectable> selectables(const QTextDocument& doc);
  // Text of [from, to) with each inline object replaced by its own text.
  static QString textOf(const QTextDocument& doc, int from, int to);

 private:
  int hit(QPointF pos) const;
  // The edge that moves (true: the end edge), chosen at the first step.
  bool movingEnd(bool forward);
  bool moveEdge(int op, bool forward);
  void report();
  void cancelPending();
  // The focus moves to `msgid` (empty: to no bubble); the old one's selection goes.
  void moveFocus(const QString& msgid);

  Resolver resolve_;
  Changed changed_;
  FocusChanged focusChanged_;
  QString msgid_;
  int anchor_ = -1;
  int position_ = -1;
  std::optional<QString> reported_;
  std::uint64_t pendingSelectAll_ = 0;
  std::optional<bool> movingEnd_;
};
