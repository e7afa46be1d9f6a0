// The native web views of the main window: the channel "webview_mac".
//
// Each view is a child widget over the registrar's view, placed by the edges
// and sizes App gives and kept placed when the window is resized. A popup
// placed as a box (left, top, width and height all given, as the to-do
// creator is) is a small dialog over the window: it has its own close
// control and closes on Escape and on a press beside it, and App is told
// with "webViewClosed". A popup hanging from an edge (a plug-in panel) stays.
// A page that cannot be shown (an engine that cannot start, a renderer that
// died) leaves a message in its place; the window goes on. The engine
// starts with the first "showWebView", so a window that shows no page pays
// nothing for it. Pages reach App through a web channel object; every call
// back names the view and its top-level address as this plug-in knows it,
// never as the page says, so App can decide whom it answers.
//
// Like the bridge plug-in it acts only on the first registration of the
// process, that is in the main window.
#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace platform::channel {
class Registrar;
}

class QProcessEnvironment;

class ZorviWebviewPlugin {
 public:
  static void registerWith(platform::channel::Registrar* registrar);

  // Where a view lies in a parent of `parent`'s size. "left"/"top" are the
  // distances from those edges (0 when absent); the width is "width" when
  // given, else what "left" and "right" leave; the same for the height. A
  // width with "right" and no "left" hangs from the right edge (the same for
  // a height with "bottom" and no "top"). An
  // edge distance counts by its size: the desktop side gives the bottom and
  // right insets as negative numbers.
  static QRect placement(QSize parent, const QVariantMap& arguments);
  // Whether a popup with these arguments is a box (see above).
  static bool isBox(const QVariantMap& arguments);
  // Why the engine must not be started in this process, none when it may: as root it
  // starts only with its sandbox off, and otherwise it ends the process.
  static std::optional<QString> engineStartRefusal(unsigned euid,
                                                   const QProcessEnvironment& env,
                                                   const QStringList& arguments);
  // The script that calls page function `functionName` with the text
  // `argument`; none when the name is not a plain dotted identifier. The text
  // goes in as a JSON string with U+2028/U+2029 escaped.
  static std::optional<QString> pageCall(const QString& functionName, const QString& argument);
  static bool isPlainDottedName(const QString& name);
  // The text as a JavaScript string literal.
  static QString scriptString(const QString& text);
  // Whether the chain (leaf first, PEM or DER each) verifies against the CA
  // file for `host` (a name or an IP address).
  static bool chainVerifies(const QList<QByteArray>& chainDer,
                            const QString& host,
                            const QString& caFile);
  // The cookie a record of App's cookie list becomes in the views' store: path "/", Secure,
  // the record's domain (none for an address, whose cookie is the host's own), and HttpOnly
  // for the session's secrets, which pages get through "setQckey" and never read from script.
  static class QNetworkCookie sessionCookie(const QVariantMap& record);
  // The identifiers of the open views, for tests.
  static QList<int> openViews();
  // The widget of view `tag` (its page, or the error in its place), null when there is none.
  static class QWidget* viewWidget(int tag);
};
