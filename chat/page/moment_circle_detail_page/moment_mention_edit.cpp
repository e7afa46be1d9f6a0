#include "page/moment_circle_detail_page/moment_mention_edit.h"

#include "platform/async/spawn.h"
#include "platform/navigator/navigator.h"

#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <nlohmann/json.hpp>

namespace moment_mention {

namespace {

QString mmeName(const std::optional<std::string>& s) {
  return QString::fromStdString(s.value_or(std::string()));
}

}  // namespace

Edit onEdit(const QString& last, const QString& now, int cursor, MomentMentions& mentions) {
  Edit out;
  out.text = now;
  out.cursor = cursor;
  if (now.size() < last.size()) {
    std::erase_if(mentions, [&](const MomentMention& m) { return !now.contains(m.text); });
    // The blank that ended a mention: the mention goes with it, nothing else
    // (text between an "@" and the blank that no mention names stays).
    if (cursor >= 0 && cursor < last.size() && last.at(cursor) == QLatin1Char(' ')) {
      const QString before = last.left(cursor);
      auto hit = mentions.end();
      qsizetype longest = -1;
      for (auto it = mentions.begin(); it != mentions.end(); ++it) {
        const QString token = QLatin1Char('@') + it->text;
        if (before.endsWith(token) && token.size() > longest) {
          longest = token.size();
          hit = it;
        }
      }
      if (hit != mentions.end()) {
        const qsizetype k = cursor - longest;
        // The characters before the cursor are the old text's.
        out.text = now.left(k) + now.mid(cursor);
        out.cursor = int(k);
        out.cut = true;
        mentions.erase(hit);
      }
    }
    return out;
  }
  out.openPicker = now.endsWith(QLatin1Char('@'));
  return out;
}

QString insertMentions(const QString& text,
                       const std::vector<CardInfo>& cards,
                       MomentMentions& mentions) {
  QString out = text;
  for (const CardInfo& card : cards) {
    const QString name = mmeName(card.name);
    mentions.push_back({mmeName(card.xmppId), name});
    if (!out.endsWith(QLatin1Char('@')))
      out += QLatin1Char('@');
    out += name + QLatin1Char(' ');
  }
  return out;
}

std::string atListText(const MomentMentions& mentions) {
  nlohmann::ordered_json data = nlohmann::ordered_json::array();
  for (const MomentMention& m : mentions)
    data.push_back({{"jid", m.jid.toStdString()}, {"text", m.text.toStdString()}});
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  list.push_back({{"data", data}, {"type", 10001}});
  return list.dump();
}

}  // namespace moment_mention

MomentMentionEdit::MomentMentionEdit(int maxLength, QWidget* parent)
    : QPlainTextEdit(parent), maxLength_(maxLength) {
  setTabChangesFocus(true);
  setFrameShape(QFrame::NoFrame);
  connect(this, &QPlainTextEdit::textChanged, this, [this] { changed(); });
  fitHeight();
}

void MomentMentionEdit::setLineRange(int minLines, int maxLines) {
  minLines_ = minLines;
  maxLines_ = maxLines;
  fitHeight();
}

void MomentMentionEdit::setTextFromCode(const QString& text) {
  applying_ = true;
  setPlainText(text);
  moveCursor(QTextCursor::End);
  last_ = text;
  applying_ = false;
  fitHeight();
}

void MomentMentionEdit::changed() {
  if (applying_)
    return;
  const QString now = toPlainText();
  if (now.size() > maxLength_) {
    // Further input is refused: back to the text before it.
    const int at = std::min<int>(textCursor().position(), int(last_.size()));
    applying_ = true;
    setPlainText(last_);
    QTextCursor c = textCursor();
    c.setPosition(
        std::max(0, std::min<int>(at - int(now.size() - last_.size()), int(last_.size()))));
    setTextCursor(c);
    applying_ = false;
    return;
  }
  const moment_mention::Edit e =
      moment_mention::onEdit(last_, now, textCursor().position(), *mentions_);
  if (e.cut) {
    applying_ = true;
    setPlainText(e.text);
    QTextCursor c = textCursor();
    c.setPosition(e.cursor);
    setTextCursor(c);
    applying_ = false;
  }
  last_ = e.text;
  fitHeight();
  if (e.openPicker)
    pickMentions();
  if (textEdited)
    textEdited(toPlainText());
}

void MomentMentionEdit::pickMentions() {
  auto* nav = platform::navigator::Navigator::of(this);
  if (!nav)
    return;
  QPointer<platform::navigator::Navigator> guard(nav);
  QPointer<MomentMentionEdit> self(this);
  platform::async::spawn([guard, self]() -> QCoro::Task<void> {
    if (!guard)
      co_return;
    QCoro::Task<QVariant> pushed = guard->pushNamed(
        QStringLiteral("page/groupMember"),
        QVariantMap{{QStringLiteral("memberOperationType"), QStringLiteral("mention")}});
    const QVariant picked = co_await std::move(pushed);
    if (!self || !picked.canConvert<std::vector<CardInfo>>())
      co_return;
    const auto cards = picked.value<std::vector<CardInfo>>();
    if (cards.empty())
      co_return;
    // The text as it stands now: the page may have changed meanwhile.
    const QString text =
        moment_mention::insertMentions(self->toPlainText(), cards, *self->mentions_);
    self->setTextFromCode(text.left(self->maxLength_));
    if (self->textEdited)
      self->textEdited(self->toPlainText());
  });
}

void MomentMentionEdit::fitHeight() {
  // 0 lines: the input fills what its layout gives it.
  if (maxLines_ <= 0) {
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    return;
  }
  const int lineH = fontMetrics().lineSpacing();
  int lines = 0;
  for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
    lines += std::max(1, b.layout() ? b.layout()->lineCount() : 1);
  lines = std::clamp(lines, minLines_, maxLines_);
  const QMargins m = contentsMargins();
  setFixedHeight(lines * lineH + int(document()->documentMargin() * 2) + m.top() + m.bottom() + 2);
}
