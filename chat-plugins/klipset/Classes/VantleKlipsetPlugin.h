// The clipboard plug-in: the channel "klipset" over the desktop's clipboard.
//
// An X11 clipboard holds one offer in several formats, not a list of items, so
// "Klipset.getData" answers at most one entry (a local file, else an image,
// else text) and "Klipset.setData" puts one offer together from its entries: the text
// entries joined as they stand (the pieces of one message's text) and the first image.
#pragma once

#include <QString>
#include <QVariant>

class QClipboard;

namespace platform::channel {
class Registrar;
class MethodResult;
struct MethodCall;
}  // namespace platform::channel

class VantleKlipsetPlugin {
 public:
  // Opens the channel "klipset" on the registrar's messenger, answered by a new
  // plug-in object that the registrar keeps. Does the same on every call.
  static void registerWith(platform::channel::Registrar& registrar);

  void handle(const platform::channel::MethodCall& call, platform::channel::MethodResult result);

  // The operations behind the methods, on the given clipboard.
  static QString platformVersion();
  static bool hasData(const QClipboard& clipboard);
  static QVariantList getData(const QClipboard& clipboard);
  // Replaces the clipboard's content with the offer built from `entries` (or
  // clears it when nothing can be written).
  static void setData(QClipboard& clipboard, const QVariant& entries);
};
