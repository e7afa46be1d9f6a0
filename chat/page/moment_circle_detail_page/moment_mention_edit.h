// The mention editing of the moments inputs (a post's comment, a new post): a
// typed or pasted "@" at the end opens the member picker, the picked users go
// to the end of the text as "@name " each, and deleting the blank that ends a
// mention takes that mention out whole. The rule is one function of the old
// text, the new text and the cursor; the input below applies it.
#pragma once

#include "models/card_model.h"

#include <QPlainTextEdit>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// One mentioned user: "jid" the user's JID, "text" the name as inserted.
struct MomentMention {
  QString jid;
  QString text;
  bool operator==(const MomentMention&) const = default;
};
using MomentMentions = std::vector<MomentMention>;

namespace moment_mention {

struct Edit {
  QString text;      // the input's text after the rule
  int cursor = 0;    // where the cursor goes (changed only when a mention was cut)
  bool cut = false;  // a mention was taken out: the input's text is to be replaced
  bool openPicker = false;
};

// The change of the input from `last` to `now`, the cursor at `cursor` after it.
// Mentions whose name left the text are dropped from `mentions`.
Edit onEdit(const QString& last, const QString& now, int cursor, MomentMentions& mentions);

// `text` with the picked users appended: "@" (unless the text ends with one),
// the name and a blank each; their mentions are appended to `mentions`.
QString insertMentions(const QString& text,
                       const std::vector<CardInfo>& cards,
                       MomentMentions& mentions);

// The "atList" text of a comment or a post: [{"data": [{"jid","text"}...], "type": 10001}].
std::string atListText(const MomentMentions& mentions);

}  // namespace moment_mention

// A multi-line input that refuses text beyond `maxLength` and applies the
// mention rule to the mentions list it is given (shared with the page state).
class MomentMentionEdit : public QPlainTextEdit {
 public:
  explicit MomentMentionEdit(int maxLength, QWidget* parent = nullptr);

  void setMentions(std::shared_ptr<MomentMentions> mentions) { mentions_ = std::move(mentions); }
  const std::shared_ptr<MomentMentions>& mentions() const { return mentions_; }
  // Replaces the text without running the rule (inserted mentions, a cleared input).
  void setTextFromCode(const QString& text);
  // Opens the member picker (from the mention button or a typed "@") and inserts
  // the users it gives back.
  void pickMentions();

  // The whole text after every change and after inserted mentions.
  std::function<void(const QString&)> textEdited;
  // The line count the input grows to (1 to maxLines).
  void setLineRange(int minLines, int maxLines);

 private:
  void changed();
  void fitHeight();

  int maxLength_;
  int minLines_ = 1, maxLines_ = 4;
  QString last_;
  bool applying_ = false;
  std::shared_ptr<MomentMentions> mentions_ = std::make_shared<MomentMentions>();
};
