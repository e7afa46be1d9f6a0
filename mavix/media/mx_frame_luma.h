// The luma of a mapped video frame at a picture position, for reading patterns back from
// pictures: the first plane of the planar and semi-planar formats, the mean of the three
// colours of the packed ones (formats up to 5); 0 outside the picture.
#pragma once

#include <cstddef>

#include "media/mx_media_frame.h"

inline int mx_video_frame_luma(const mx_media_frame* f, const mx_media_frame_mem& m, int x, int y) {
  if (x < 0 || y < 0 || x >= f->format.video.width || y >= f->format.video.height)
    return 0;
  const uint8_t* row = m.data[0] + static_cast<size_t>(y) * m.stride[0];
  if (f->format.video.format <= 5) {
    const uint8_t* p = row + x * 4;
    return (p[0] + p[1] + p[2]) / 3;
  }
  return row[x];
}
