// The first frame of a video file as a PNG file.
//
//   std::string png = platform::videothumb::thumbnailFile("/v/clip.mp4", "/cache/videothumb");
//
// The file is named after the video (its base name and ".png") inside the
// folder, which must exist. Anything that keeps a frame from being written (no
// such file, not a video, no decodable frame, the folder not writable) throws
// ThumbnailError with the reason.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace platform::videothumb {

class ThumbnailError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Options {
  std::int64_t timeMs = 0;  // the first frame at or after this time
  int maxWidth = 0;         // 0: no limit; otherwise scaled down, keeping the aspect
  int maxHeight = 0;
  int quality = 100;  // PNG stays lossless: 100 writes fastest, 0 smallest
};

// What the same read tells of the video besides its frame.
struct VideoFacts {
  std::int64_t durationMs = 0;  // 0 when the container gives none
  int width = 0;                // of the first frame, before any scaling
  int height = 0;
};

std::string thumbnailFile(const std::string& videoPath,
                          const std::string& folder,
                          const Options& options = {},
                          VideoFacts* facts = nullptr);

}  // namespace platform::videothumb
