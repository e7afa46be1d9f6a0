#include "widgets/video_controller.h"

#include <QAudioOutput>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QPointer>
#include <QVideoFrame>
#include <QVideoSink>

#include <QCoro/QCoroSignal>

#include <chrono>

VideoController::VideoController(QUrl source, QObject* parent)
    : QObject(parent),
      source_(std::move(source)),
      player_(new QMediaPlayer(this)),
      audio_(new QAudioOutput(this)),
      sink_(new QVideoSink(this)) {
  player_->setAudioOutput(audio_);
  player_->setVideoOutput(sink_);
  connect(player_, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus s) {
    switch (s) {
      case QMediaPlayer::LoadedMedia:
      case QMediaPlayer::BufferedMedia:
        if (!loaded_) {
          loaded_ = true;
          value_.isInitialized = true;
          value_.durationMs = player_->duration();
          if (const QSize r = player_->metaData().value(QMediaMetaData::Resolution).toSize();
              r.isValid() && value_.size.isEmpty())
            value_.size = r;
          emit valueChanged();
          emit settled();
        }
        break;
      case QMediaPlayer::EndOfMedia:
        // Some back ends rewind at the end; the end is where the video stopped.
        value_.positionMs = value_.durationMs;
        value_.isPlaying = false;
        emit valueChanged();
        break;
      case QMediaPlayer::InvalidMedia:
        if (!loaded_) {
          loaded_ = false;
          emit settled();
        }
        break;
      default:
        break;
    }
  });
  connect(player_, &QMediaPlayer::errorOccurred, this,
          [this](QMediaPlayer::Error e, const QString&) {
            if (e != QMediaPlayer::NoError && !loaded_) {
              loaded_ = false;
              emit settled();
            }
          });
  connect(player_, &QMediaPlayer::playbackStateChanged, this,
          [this](QMediaPlayer::PlaybackState s) {
            value_.isPlaying = s == QMediaPlayer::PlayingState;
            emit valueChanged();
          });
  connect(player_, &QMediaPlayer::positionChanged, this, [this](qint64 ms) {
    if (player_->mediaStatus() == QMediaPlayer::EndOfMedia)
      return;
    value_.positionMs = ms;
    emit valueChanged();
  });
  connect(player_, &QMediaPlayer::durationChanged, this, [this](qint64 ms) {
    value_.durationMs = ms;
    emit valueChanged();
  });
  connect(sink_, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& f) {
    if (!f.isValid())
      return;
    frame_ = f.toImage();
    if (value_.size != f.size()) {
      value_.size = f.size();
      emit valueChanged();
    }
    emit frameChanged();
  });
}

VideoController::~VideoController() = default;

QCoro::Task<bool> VideoController::initialize() {
  if (disposed_)
    co_return false;
  if (!loaded_ && player_->source().isEmpty())
    player_->setSource(source_);
  QPointer<VideoController> self(this);
  if (!loaded_) {
    // A back end that never answers still ends the wait.
    auto wait = qCoro(this, &VideoController::settled, std::chrono::seconds(30));
    co_await std::move(wait);
  }
  co_return self && self->loaded_.value_or(false);
}

void VideoController::play() {
  if (disposed_ || !loaded_.value_or(false))
    return;
  if (reachedEnd())
    player_->setPosition(0);
  player_->play();
}

void VideoController::pause() {
  if (!disposed_)
    player_->pause();
}

void VideoController::seekTo(std::int64_t ms) {
  if (!disposed_)
    player_->setPosition(ms);
}

void VideoController::dispose() {
  if (disposed_)
    return;
  disposed_ = true;
  player_->stop();
  player_->setSource(QUrl());
  value_.isPlaying = false;
  if (!loaded_) {
    loaded_ = false;
    emit settled();
  }
}

bool VideoController::reachedEnd() const {
  return !value_.isPlaying && value_.durationMs > 0 &&
         value_.positionMs / 1000 >= value_.durationMs / 1000;
}
