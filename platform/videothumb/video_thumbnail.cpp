#include "platform/videothumb/video_thumbnail.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdio>
#include <memory>

namespace platform::videothumb {
namespace {

[[noreturn]] void fail(const std::string& what, int code = 0) {
  std::string text = what;
  if (code < 0) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  throw ThumbnailError(text);
}

struct InputCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScaleFreer {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

using Input = std::unique_ptr<AVFormatContext, InputCloser>;
using Codec = std::unique_ptr<AVCodecContext, CodecFreer>;
using Frame = std::unique_ptr<AVFrame, FrameFreer>;
using Packet = std::unique_ptr<AVPacket, PacketFreer>;

Frame newFrame() {
  Frame f(av_frame_alloc());
  if (!f)
    fail("out of memory");
  return f;
}

Packet newPacket() {
  Packet p(av_packet_alloc());
  if (!p)
    fail("out of memory");
  return p;
}

// The first decoded picture at or after `timeMs` of the best video stream.
Frame firstFrame(const std::string& path, std::int64_t timeMs, VideoFacts* facts) {
  AVFormatContext* raw = nullptr;
  int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (rc < 0)
    fail("cannot open " + path, rc);
  Input input(raw);
  if ((rc = avformat_find_stream_info(input.get(), nullptr)) < 0)
    fail("no stream information in " + path, rc);
  if (facts && input->duration > 0)
    facts->durationMs = av_rescale(input->duration, 1000, AV_TIME_BASE);
  const AVCodec* decoder = nullptr;
  const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (stream < 0 || !decoder)
    fail("no video stream in " + path, stream);
  Codec codec(avcodec_alloc_context3(decoder));
  if (!codec)
    fail("out of memory");
  if ((rc = avcodec_parameters_to_context(codec.get(), input->streams[stream]->codecpar)) < 0)
    fail("unusable video parameters in " + path, rc);
  if ((rc = avcodec_open2(codec.get(), decoder, nullptr)) < 0)
    fail("cannot decode " + path, rc);
  const AVRational base = input->streams[stream]->time_base;
  const std::int64_t wanted =
      timeMs > 0 ? av_rescale_q(timeMs, AVRational{1, 1000}, base) : AV_NOPTS_VALUE;
  if (wanted != AV_NOPTS_VALUE)
    av_seek_frame(input.get(), stream, wanted, AVSEEK_FLAG_BACKWARD);

  Packet packet = newPacket();
  Frame frame = newFrame();
  bool draining = false;
  for (;;) {
    if (!draining) {
      rc = av_read_frame(input.get(), packet.get());
      if (rc == AVERROR_EOF) {
        draining = true;
        avcodec_send_packet(codec.get(), nullptr);
      } else if (rc < 0) {
        fail("cannot read " + path, rc);
      } else {
        if (packet->stream_index == stream)
          rc = avcodec_send_packet(codec.get(), packet.get());
        av_packet_unref(packet.get());
        // A damaged packet is skipped; a stream of only damaged ones ends at EOF.
        (void)rc;
      }
    }
    for (;;) {
      rc = avcodec_receive_frame(codec.get(), frame.get());
      if (rc == AVERROR(EAGAIN))
        break;
      if (rc == AVERROR_EOF)
        fail("no picture in " + path);
      if (rc < 0)
        fail("cannot decode " + path, rc);
      const std::int64_t at = frame->best_effort_timestamp;
      if (wanted == AV_NOPTS_VALUE || at == AV_NOPTS_VALUE || at >= wanted)
        return frame;
      av_frame_unref(frame.get());
    }
  }
}

// The size within the limits, keeping the aspect (even, for the converter).
void fitInto(int& w, int& h, int maxW, int maxH) {
  double scale = 1.0;
  if (maxW > 0 && w > maxW)
    scale = std::min(scale, static_cast<double>(maxW) / w);
  if (maxH > 0 && h > maxH)
    scale = std::min(scale, static_cast<double>(maxH) / h);
  if (scale < 1.0) {
    w = std::max(1, static_cast<int>(w * scale));
    h = std::max(1, static_cast<int>(h * scale));
  }
}

std::string baseNameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0)
    name.resize(dot);
  return name.empty() ? std::string("video") : name;
}

}  // namespace

std::string thumbnailFile(const std::string& videoPath,
                          const std::string& folder,
                          const Options& options,
                          VideoFacts* facts) {
  Frame picture = firstFrame(videoPath, options.timeMs, facts);
  int w = picture->width;
  int h = picture->height;
  if (facts) {
    facts->width = w;
    facts->height = h;
  }
  if (w <= 0 || h <= 0)
    fail("a picture without size in " + videoPath);
  fitInto(w, h, options.maxWidth, options.maxHeight);

  std::unique_ptr<SwsContext, ScaleFreer> scaler(
      sws_getContext(picture->width, picture->height, static_cast<AVPixelFormat>(picture->format),
                     w, h, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!scaler)
    fail("cannot convert the picture of " + videoPath);
  Frame rgb = newFrame();
  rgb->format = AV_PIX_FMT_RGB24;
  rgb->width = w;
  rgb->height = h;
  if (av_frame_get_buffer(rgb.get(), 0) < 0)
    fail("out of memory");
  sws_scale(scaler.get(), picture->data, picture->linesize, 0, picture->height, rgb->data,
            rgb->linesize);

  const AVCodec* pngCodec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (!pngCodec)
    fail("no PNG encoder");
  Codec png(avcodec_alloc_context3(pngCodec));
  if (!png)
    fail("out of memory");
  png->width = w;
  png->height = h;
  png->pix_fmt = AV_PIX_FMT_RGB24;
  png->time_base = AVRational{1, 25};
  // Lossless either way; the quality only trades time for size.
  png->compression_level = std::clamp((100 - options.quality) * 9 / 100, 0, 9);
  int rc = avcodec_open2(png.get(), pngCodec, nullptr);
  if (rc < 0)
    fail("cannot start the PNG encoder", rc);
  Packet out = newPacket();
  if ((rc = avcodec_send_frame(png.get(), rgb.get())) < 0 ||
      (rc = avcodec_receive_packet(png.get(), out.get())) < 0)
    fail("cannot encode the picture of " + videoPath, rc);

  const std::string target = folder + "/" + baseNameOf(videoPath) + ".png";
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(target.c_str(), "wb"), &std::fclose);
  if (!file)
    fail("cannot write " + target);
  if (std::fwrite(out->data, 1, static_cast<size_t>(out->size), file.get()) !=
      static_cast<size_t>(out->size))
    fail("cannot write " + target);
  if (std::fclose(file.release()) != 0)
    fail("cannot write " + target);
  return target;
}

}  // namespace platform::videothumb
