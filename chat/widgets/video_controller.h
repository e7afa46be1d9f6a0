// A video played from a file address (Qt Multimedia): initialise, play, pause,
// seek and dispose, and a value with the picture size, position, duration and
// the playing and initialised states. The frames come through a video sink
// and are kept as the last picture for the view to paint.
#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <optional>

class QAudioOutput;
class QMediaPlayer;
class QVideoSink;

struct VideoValue {
  QSize size;
  std::int64_t positionMs = 0;
  std::int64_t durationMs = 0;
  bool isPlaying = false;
  bool isInitialized = false;
  // Width / height; 1 when unknown.
  double aspectRatio() const {
    return size.isEmpty() ? 1.0 : static_cast<double>(size.width()) / size.height();
  }
};

class VideoController : public QObject {
  Q_OBJECT
 public:
  explicit VideoController(QUrl source, QObject* parent = nullptr);
  ~VideoController() override;

  // Loads the video; true once it can play, false when it cannot be read.
  QCoro::Task<bool> initialize();
  void play();
  void pause();
  void seekTo(std::int64_t ms);
  // Stops and lets go of the media; the controller does nothing afterwards.
  void dispose();

  const QUrl& source() const { return source_; }
  const VideoValue& value() const { return value_; }
  const QImage& currentFrame() const { return frame_; }
  bool isDisposed() const { return disposed_; }
  // Not playing, and the position in whole seconds has reached the duration
  // in whole seconds: the video stopped at its end.
  bool reachedEnd() const;

 signals:
  void valueChanged();
  void frameChanged();
  void settled();

 private:
  QUrl source_;
  QMediaPlayer* player_ = nullptr;
  QAudioOutput* audio_ = nullptr;
  QVideoSink* sink_ = nullptr;
  VideoValue value_;
  QImage frame_;
  std::optional<bool> loaded_;
  bool disposed_ = false;
};
