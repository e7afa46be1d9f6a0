// For tests of windows that show text from outside: a table of texts that markup would change,
// and a reading of every label that shows one, as it is shown.
#pragma once

#include <QLabel>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace platform::plaintext::testing {

// Tags with a local picture, a link, entities beside a tag, a table and a leading <qt>.
inline QStringList markupTexts() {
  return {QStringLiteral("<b><font color=red size=7>PWNED</font></b><br>"
                         "<img src=\"/some/local/picture.png\">"),
          QStringLiteral("<a href=\"https://example.invalid/x\">点这里</a> now"),
          QStringLiteral("&lt;b&gt;not bold&lt;/b&gt; &amp; <i>tilted</i>"),
          QStringLiteral("<table><tr><td>行一</td></tr><tr><td>行二</td></tr></table>"),
          QStringLiteral("<qt><h1>标题</h1>")};
}

struct ShownText {
  int labels = 0;      // labels under the root that show the text, whole or elided
  QStringList faults;  // those that take it for markup: "<object name>: <format>"
};

// Reads every label under `root` (the root too) that shows `text`, whole or cut with "…".
inline ShownText shownText(QWidget* root, const QString& text) {
  ShownText out;
  QList<QLabel*> labels = root->findChildren<QLabel*>();
  if (auto* self = qobject_cast<QLabel*>(root))
    labels.prepend(self);
  for (QLabel* l : labels) {
    const QString shown = l->text();
    const bool cut =
        shown.endsWith(QChar(0x2026)) && shown.size() > 6 && text.startsWith(shown.chopped(1));
    if (!shown.contains(text) && !cut)
      continue;
    ++out.labels;
    if (l->textFormat() != Qt::PlainText)
      out.faults << QStringLiteral("%1: format %2").arg(l->objectName()).arg(int(l->textFormat()));
  }
  return out;
}

// What a button draws of its title: "&&" is one "&", a single "&" marks the next character as
// the shortcut and is not drawn.
inline QString buttonShows(const QString& title) {
  QString out;
  for (qsizetype i = 0; i < title.size(); ++i) {
    if (title.at(i) == QLatin1Char('&') && i + 1 < title.size())
      ++i;
    out += title.at(i);
  }
  return out;
}

}  // namespace platform::plaintext::testing
