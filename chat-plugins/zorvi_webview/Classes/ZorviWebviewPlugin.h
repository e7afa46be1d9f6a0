// The native web views of the main window: the channel "webview_mac".
//
// Each view is a child widget over the registrar's view, placed by the edges
// and sizes App gives and kept placed when the window is resized. The engine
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
#include <QVariant>

#include <optional>

namespace platform::channel {
class Registrar;
}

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
  // The widget of view `tag`, null when there is none.
  static class QWidget* viewWidget(int tag);
};
