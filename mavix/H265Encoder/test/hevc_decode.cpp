// Decoding of Annex B streams with libavcodec's hevc decoder and with libde265.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}
#include <libde265/de265.h>

#include <cstring>
#include <memory>

#include "hevc_harness.h"

namespace h265_harness {

const char* DecoderName(Decoder d) {
  return d == Decoder::kAvcodec ? "avcodec" : "libde265";
}

namespace {

bool CopyAvFrame(const AVFrame* f, std::vector<Picture>* out, std::string* error) {
  if (f->format != AV_PIX_FMT_YUV420P) {
    *error = "avcodec: not 8-bit 4:2:0";
    return false;
  }
  Picture p(f->width, f->height);
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < p.PlaneHeight(c); ++y)
      std::memcpy(&p.At(c, 0, y), f->data[c] + static_cast<ptrdiff_t>(y) * f->linesize[c],
                  p.PlaneWidth(c));
  out->push_back(std::move(p));
  return true;
}

bool DecodeAvcodec(const std::vector<uint8_t>& stream,
                   std::vector<Picture>* out,
                   std::string* error) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
  if (!codec) {
    *error = "avcodec: no hevc decoder";
    return false;
  }
  struct Ctx {
    AVCodecContext* c = nullptr;
    AVCodecParserContext* parser = nullptr;
    AVPacket* pkt = nullptr;
    AVFrame* frame = nullptr;
    ~Ctx() {
      av_parser_close(parser);
      avcodec_free_context(&c);
      av_packet_free(&pkt);
      av_frame_free(&frame);
    }
  } ctx;
  ctx.c = avcodec_alloc_context3(codec);
  ctx.parser = av_parser_init(AV_CODEC_ID_HEVC);
  ctx.pkt = av_packet_alloc();
  ctx.frame = av_frame_alloc();
  if (!ctx.c || !ctx.parser || !ctx.pkt || !ctx.frame) {
    *error = "avcodec: allocation failed";
    return false;
  }
  // Failures come back as our own error text; the library's log would only repeat them.
  av_log_set_level(AV_LOG_QUIET);
  ctx.c->thread_count = 1;
  ctx.c->err_recognition = AV_EF_EXPLODE;  // a damaged stream is an error, not a concealment
  if (avcodec_open2(ctx.c, codec, nullptr) < 0) {
    *error = "avcodec: cannot open the decoder";
    return false;
  }
  auto drain = [&](const AVPacket* pkt) -> bool {
    int r = avcodec_send_packet(ctx.c, pkt);
    if (r < 0 && r != AVERROR_EOF) {
      *error = "avcodec: the stream is damaged";
      return false;
    }
    for (;;) {
      r = avcodec_receive_frame(ctx.c, ctx.frame);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
        return true;
      if (r < 0) {
        *error = "avcodec: decoding failed";
        return false;
      }
      const bool ok = CopyAvFrame(ctx.frame, out, error);
      av_frame_unref(ctx.frame);
      if (!ok)
        return false;
    }
  };
  // The padding the parser may read past the end.
  std::vector<uint8_t> data(stream);
  data.resize(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  const uint8_t* p = data.data();
  int left = static_cast<int>(stream.size());
  while (left > 0) {
    uint8_t* pktData = nullptr;
    int pktSize = 0;
    const int used = av_parser_parse2(ctx.parser, ctx.c, &pktData, &pktSize, p, left,
                                      AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (used < 0) {
      *error = "avcodec: the stream cannot be parsed";
      return false;
    }
    p += used;
    left -= used;
    if (pktSize > 0) {
      ctx.pkt->data = pktData;
      ctx.pkt->size = pktSize;
      if (!drain(ctx.pkt))
        return false;
    }
  }
  // The parser holds the last access unit until told the stream ended.
  uint8_t* pktData = nullptr;
  int pktSize = 0;
  av_parser_parse2(ctx.parser, ctx.c, &pktData, &pktSize, nullptr, 0, AV_NOPTS_VALUE,
                   AV_NOPTS_VALUE, 0);
  if (pktSize > 0) {
    ctx.pkt->data = pktData;
    ctx.pkt->size = pktSize;
    if (!drain(ctx.pkt))
      return false;
  }
  return drain(nullptr);
}

bool DecodeLibde265(const std::vector<uint8_t>& stream,
                    std::vector<Picture>* out,
                    std::string* error) {
  std::unique_ptr<de265_decoder_context, de265_error (*)(de265_decoder_context*)> ctx(
      de265_new_decoder(), de265_free_decoder);
  if (!ctx) {
    *error = "libde265: no decoder";
    return false;
  }
  de265_error err =
      de265_push_data(ctx.get(), stream.data(), static_cast<int>(stream.size()), 0, nullptr);
  if (!de265_isOK(err)) {
    *error = std::string("libde265: ") + de265_get_error_text(err);
    return false;
  }
  de265_flush_data(ctx.get());
  int more = 1;
  while (more) {
    err = de265_decode(ctx.get(), &more);
    if (err != DE265_OK && err != DE265_ERROR_WAITING_FOR_INPUT_DATA) {
      *error = std::string("libde265: ") + de265_get_error_text(err);
      return false;
    }
    while (const de265_image* img = de265_get_next_picture(ctx.get())) {
      if (de265_get_chroma_format(img) != de265_chroma_420 ||
          de265_get_bits_per_pixel(img, 0) != 8) {
        *error = "libde265: not 8-bit 4:2:0";
        return false;
      }
      Picture p(de265_get_image_width(img, 0), de265_get_image_height(img, 0));
      for (int c = 0; c < 3; ++c) {
        int stride = 0;
        const uint8_t* src = de265_get_image_plane(img, c, &stride);
        for (int y = 0; y < p.PlaneHeight(c); ++y)
          std::memcpy(&p.At(c, 0, y), src + static_cast<ptrdiff_t>(y) * stride, p.PlaneWidth(c));
      }
      out->push_back(std::move(p));
      de265_release_next_picture(ctx.get());
    }
    // Warnings (damaged data the decoder skipped) make the stream fail the check.
    for (de265_error w = de265_get_warning(ctx.get()); w != DE265_OK;
         w = de265_get_warning(ctx.get())) {
      *error = std::string("libde265: ") + de265_get_error_text(w);
      return false;
    }
  }
  return true;
}

}  // namespace

bool DecodeStream(Decoder decoder,
                  const std::vector<uint8_t>& stream,
                  std::vector<Picture>* out,
                  std::string* error) {
  out->clear();
  if (stream.empty()) {
    *error = "empty stream";
    return false;
  }
  const bool ok = decoder == Decoder::kAvcodec ? DecodeAvcodec(stream, out, error)
                                               : DecodeLibde265(stream, out, error);
  if (ok && out->empty()) {
    *error = std::string(DecoderName(decoder)) + ": no picture in the stream";
    return false;
  }
  return ok;
}

}  // namespace h265_harness
