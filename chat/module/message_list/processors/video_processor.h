// Video messages (type 32): the thumbnail's size, which mark it shows, and
// the download and playing of the video.
#pragma once

#include "models/dbmodel/message_video_model.h"
#include "provider/dialogue_provider.h"

#include <QSizeF>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class VideoMessageProcessor {
 public:
  enum class Mark { download, percent, play };
  // Refreshes the row where the bubble is (the list or a record's viewer).
  using Refresh = std::function<void(std::shared_ptr<DialogueProvider>)>;

  // 200 px high, width by the ratio (0.75 when a side is 0); none when a side
  // is not a whole number (the cell then shows the raw content).
  static std::optional<QSizeF> thumbSize(const MessageVideoModel& model);
  static Mark markOf(const MessageVideoModel& model);
  // The percentage to store for a progress report, none when the step is 5
  // or less above the stored one (or the size is unknown).
  static std::optional<int> progressStep(int stored, std::int64_t received, std::int64_t total);
  static bool isDownloading(const std::string& msgid);

  // Starts the download into the download folder; a second call while the
  // row's video is downloading does nothing. `store` is false in a viewer.
  static void downloadVideo(std::shared_ptr<DialogueProvider> row, Refresh refresh, bool store);
  // Opens the local video when it exists and matches, else downloads again.
  static void play(std::shared_ptr<DialogueProvider> row, Refresh refresh, bool store);
};
