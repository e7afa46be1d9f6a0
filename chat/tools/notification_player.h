// The player of the new-message sound. The service talks to this small
// interface; the real one plays through Qt Multimedia.
#pragma once

#include <QString>

#include <functional>
#include <memory>

class NotificationPlayer {
 public:
  virtual ~NotificationPlayer() = default;
  virtual bool isPlaying() const = 0;
  // `source`: a file path, or a resource path beginning ":/".
  virtual void play(const QString& source) = 0;
  virtual void stop() = 0;
  // Called whenever a playback reaches its end.
  std::function<void()> onCompleted;

  // The player of the desktop's default audio output (Qt Multimedia). Where
  // there is no audio output it plays nothing and reports nothing playing.
  static std::unique_ptr<NotificationPlayer> makeDefault();
};
