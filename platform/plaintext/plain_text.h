// Text written by someone else or brought from outside (names, signatures, titles, file names,
// server messages) is shown as the text it is. A QLabel guesses rich text from a leading tag, so
// a colleague's "<img src=...>" would draw a local picture: every label that is still at the
// automatic format when it is first polished is switched to plain text, the message boxes' and
// tool tips' labels included. A label that lays out markup of its own sets Qt::RichText and
// escapes whatever outside text it splices in (QString::toHtmlEscaped).
#pragma once

#include <QString>

namespace platform::plaintext {

// Installs the switch on the application (once; later calls do nothing). Needs a
// QCoreApplication; a call before one exists does nothing and answers false.
bool install();
bool installed();

// At most `max_chars` characters of `text` for a widget that lays it out in full: the rest is
// cut at a character boundary and marked with "…". A text within the bound is returned as it is.
QString cut(const QString& text, int max_chars);

// `text` for a button's title (QAbstractButton, QAction): a single "&" there marks a shortcut
// and is not shown, so each is doubled; a name "Tom & Jerry" keeps its "&".
QString buttonText(const QString& text);

}  // namespace platform::plaintext
