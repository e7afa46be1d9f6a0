// The video of a moments post or a video message body, full-screen on black
// ("page/videoPlayerPage", arguments {"videoEntity", "backupInfo",
// "searchLocalPath"}): a local copy first, else a download into the download
// folder, then played; the failure dialog when neither gives a file.
#pragma once

#include "models/result/moment_circle_entity.h"
#include "platform/pages/page.h"

#include <QFuture>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

class VideoController;

struct VideoPlayerState {
  std::optional<VideoContentEntity> videoEntity;
  QString backupInfo;
  std::shared_ptr<VideoController> controller;
  std::optional<QFuture<bool>> initializeVideoPlayerFuture;
  std::optional<QString> localFile;
  QString searchLocalPath;
  VideoPlayerState clone() const { return *this; }
};

namespace VideoPlayerAction {
inline constexpr const char* setController = "VideoPlayerAction.setController";
inline constexpr const char* updateLocalFile = "VideoPlayerAction.updateLocalFile";
inline constexpr const char* setInitializeVideoPlayerFuture =
    "VideoPlayerAction.setInitializeVideoPlayerFuture";
inline constexpr const char* play = "VideoPlayerAction.play";
inline constexpr const char* showMenuSheet = "VideoPlayerAction.showMenuSheet";
inline constexpr const char* saveVideo = "VideoPlayerAction.saveVideo";
}  // namespace VideoPlayerAction

class VideoPlayerActionCreator {
 public:
  static platform::pages::Action setController(std::shared_ptr<VideoController> c);
  static platform::pages::Action updateLocalFile(std::optional<QString> path);
  static platform::pages::Action setInitializeVideoPlayerFuture(std::optional<QFuture<bool>> f);
  static platform::pages::Action play();
  static platform::pages::Action showMenuSheet();
  static platform::pages::Action saveVideo();
};

class VideoPlayerPage {
 public:
  static constexpr const char* kRoute = "page/videoPlayerPage";
  static std::shared_ptr<platform::pages::Page<VideoPlayerState>> create();
  static VideoPlayerState initState(const QVariantMap& arguments);
  // The duration line of a "Duration" in whole seconds ("1:5" for 65); empty
  // for an empty text or one that is not a whole number.
  static QString durationText(const QString& duration);
};

// The type-10002 record of a backup info: the "data" map of its last such
// entry (empty when there is none or the text is not a JSON list).
QVariantMap localRecordOfBackup(const QString& backupInfo);

void registerVideoPlayerPage();
