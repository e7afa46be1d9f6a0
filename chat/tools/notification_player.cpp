#include "tools/notification_player.h"

#include "utils/log.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QUrl>

namespace {

class MediaNotificationPlayer : public NotificationPlayer {
 public:
  MediaNotificationPlayer() {
    player_.setAudioOutput(&output_);
    QObject::connect(&player_, &QMediaPlayer::mediaStatusChanged, &player_,
                     [this](QMediaPlayer::MediaStatus status) {
                       if (status == QMediaPlayer::EndOfMedia && onCompleted)
                         onCompleted();
                     });
    QObject::connect(&player_, &QMediaPlayer::errorOccurred, &player_,
                     [](QMediaPlayer::Error, const QString& text) {
                       Log::w(QStringLiteral("提示音播放失败: ") + text);
                     });
  }
  bool isPlaying() const override { return player_.playbackState() == QMediaPlayer::PlayingState; }
  void play(const QString& source) override {
    const QUrl url = source.startsWith(QLatin1String(":/")) ? QUrl(QStringLiteral("qrc") + source)
                                                            : QUrl::fromLocalFile(source);
    player_.stop();
    player_.setSource(url);
    player_.play();
  }
  void stop() override { player_.stop(); }

 private:
  // The output outlives the player that plays to it.
  QAudioOutput output_;
  QMediaPlayer player_;
};

}  // namespace

std::unique_ptr<NotificationPlayer> NotificationPlayer::makeDefault() {
  return std::make_unique<MediaNotificationPlayer>();
}
