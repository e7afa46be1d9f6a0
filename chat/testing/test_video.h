// MP4 fixtures for the video viewers' tests: frames of a colour field with a
// bar moving across, coded as MPEG-4 video by FFmpeg's libraries (header only).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include <functional>
#include <string>

namespace testing_support {

// One frame's picture: RGB bytes, w x h, row by row.
using TestVideoPicture = std::function<const unsigned char*(int frameIndex)>;

// Writes `seconds` of w x h video at `fps` into `path` (an .mp4 container
// whatever the name says): the moving bar, or the pictures given. False when
// any step fails.
inline bool writeTestVideo(const std::string& path,
                           int w = 160,
                           int h = 120,
                           int seconds = 2,
                           int fps = 10,
                           const TestVideoPicture& picture = nullptr) {
  AVFormatContext* out = nullptr;
  if (avformat_alloc_output_context2(&out, nullptr, "mp4", path.c_str()) < 0 || !out)
    return false;
  bool ok = false;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  AVCodecContext* enc = codec ? avcodec_alloc_context3(codec) : nullptr;
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  AVStream* stream = nullptr;
  do {
    if (!enc || !frame || !pkt)
      break;
    enc->width = w;
    enc->height = h;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->time_base = AVRational{1, fps};
    enc->framerate = AVRational{fps, 1};
    enc->gop_size = fps;
    enc->bit_rate = 400000;
    if (out->oformat->flags & AVFMT_GLOBALHEADER)
      enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(enc, codec, nullptr) < 0)
      break;
    stream = avformat_new_stream(out, nullptr);
    if (!stream || avcodec_parameters_from_context(stream->codecpar, enc) < 0)
      break;
    stream->time_base = enc->time_base;
    if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0)
      break;
    if (avformat_write_header(out, nullptr) < 0)
      break;
    frame->format = enc->pix_fmt;
    frame->width = w;
    frame->height = h;
    if (av_frame_get_buffer(frame, 0) < 0)
      break;
    auto drain = [&]() {
      while (avcodec_receive_packet(enc, pkt) == 0) {
        av_packet_rescale_ts(pkt, enc->time_base, stream->time_base);
        pkt->stream_index = stream->index;
        if (av_interleaved_write_frame(out, pkt) < 0)
          return false;
      }
      return true;
    };
    bool written = true;
    for (int i = 0; i < seconds * fps && written; ++i) {
      if (av_frame_make_writable(frame) < 0) {
        written = false;
        break;
      }
      if (picture) {
        // BT.601 studio range from the picture's RGB.
        const unsigned char* rgb = picture(i);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const unsigned char* px = rgb + (y * w + x) * 3;
            frame->data[0][y * frame->linesize[0] + x] =
                static_cast<uint8_t>(16 + (66 * px[0] + 129 * px[1] + 25 * px[2] + 128) / 256);
          }
        for (int y = 0; y < h / 2; ++y)
          for (int x = 0; x < w / 2; ++x) {
            const unsigned char* px = rgb + (2 * y * w + 2 * x) * 3;
            frame->data[1][y * frame->linesize[1] + x] =
                static_cast<uint8_t>(128 + (-38 * px[0] - 74 * px[1] + 112 * px[2] + 128) / 256);
            frame->data[2][y * frame->linesize[2] + x] =
                static_cast<uint8_t>(128 + (112 * px[0] - 94 * px[1] - 18 * px[2] + 128) / 256);
          }
      } else {
        const int bar = (i * 8) % w;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            frame->data[0][y * frame->linesize[0] + x] = (x >= bar && x < bar + 16) ? 235 : 110;
        for (int y = 0; y < h / 2; ++y)
          for (int x = 0; x < w / 2; ++x) {
            frame->data[1][y * frame->linesize[1] + x] = 90;
            frame->data[2][y * frame->linesize[2] + x] = 200;
          }
      }
      frame->pts = i;
      written = avcodec_send_frame(enc, frame) >= 0 && drain();
    }
    if (!written || avcodec_send_frame(enc, nullptr) < 0 || !drain())
      break;
    ok = av_write_trailer(out) == 0;
  } while (false);
  if (out && out->pb)
    avio_closep(&out->pb);
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&enc);
  avformat_free_context(out);
  return ok;
}

}  // namespace testing_support
