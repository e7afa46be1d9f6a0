// The clipboard plug-in's channel "klipset": rich clipboard entries, a list of
// {"type", "value"} maps ("text" with the text, "image" with Base64 bytes).
#pragma once

#include <QVariantList>

#include <QCoro/QCoroTask>

#include <optional>

namespace platform::channel {
class Messenger;
}

class Klipset {
 public:
  // The messenger the channel is opened on (the window's by default).
  static void setMessengerForTest(platform::channel::Messenger* messenger);
  // The messenger the channel is opened on now (every client of the channel uses it).
  static platform::channel::Messenger& messenger();
  // Completes once the plug-in has written the entries (one offer).
  static QCoro::Task<void> setData(QVariantList entries);
  // The clipboard's entries, or none when the answer is not a list.
  static QCoro::Task<std::optional<QVariantList>> getData(bool asImage = false);
};
