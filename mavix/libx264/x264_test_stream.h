// Test streams for the engine's x264: screen-like input pictures, the encoder's reconstruction
// and what libavcodec decodes from the coded units (strict mode), as comparable planes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}
#include <x264.h>

struct X264TestPlanes {
  int width = 0, height = 0;  // visible size
  std::vector<uint8_t> y, u, v;
};

// Screen-like content: flat panels, a moving bar and a noisy strip, different every frame.
inline void x264_test_fill(std::vector<uint8_t>& frame, int w, int h, int index) {
  frame.assign(static_cast<size_t>(w * h * 3 / 2), 0);
  uint32_t seed = 0x9e3779b9u * static_cast<uint32_t>(index + 1);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int v = (x < w / 2) ? 200 : 40 + (y * 3) % 100;
      if (x >= (index * 5) % w && x < (index * 5) % w + 12)
        v = 16;
      if (y > h - 24) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<int>(seed >> 24);
      }
      frame[static_cast<size_t>(y * w + x)] = static_cast<uint8_t>(v);
    }
  }
  uint8_t* u = frame.data() + w * h;
  uint8_t* v = u + (w / 2) * (h / 2);
  for (int y = 0; y < h / 2; ++y) {
    for (int x = 0; x < w / 2; ++x) {
      u[y * (w / 2) + x] = static_cast<uint8_t>(128 + ((x + index) % 32) - 16);
      v[y * (w / 2) + x] = static_cast<uint8_t>(128 - ((y + 2 * index) % 24) + 12);
    }
  }
}

// Copies the visible part of the reconstruction (x264 keeps 4:2:0 chroma interleaved inside).
inline X264TestPlanes x264_test_recon(const x264_picture_t& out, int w, int h) {
  X264TestPlanes p;
  p.width = w;
  p.height = h;
  for (int y = 0; y < h; ++y)
    p.y.insert(p.y.end(), out.img.plane[0] + y * out.img.i_stride[0],
               out.img.plane[0] + y * out.img.i_stride[0] + w);
  const int csp = out.img.i_csp & X264_CSP_MASK;
  for (int y = 0; y < h / 2; ++y) {
    if (csp == X264_CSP_NV12) {
      const uint8_t* row = out.img.plane[1] + y * out.img.i_stride[1];
      for (int x = 0; x < w / 2; ++x) {
        p.u.push_back(row[2 * x]);
        p.v.push_back(row[2 * x + 1]);
      }
    } else {
      const uint8_t* ru = out.img.plane[1] + y * out.img.i_stride[1];
      const uint8_t* rv = out.img.plane[2] + y * out.img.i_stride[2];
      p.u.insert(p.u.end(), ru, ru + w / 2);
      p.v.insert(p.v.end(), rv, rv + w / 2);
    }
  }
  return p;
}

inline std::vector<X264TestPlanes> x264_test_decode(const std::vector<std::vector<uint8_t>>& units,
                                                    std::string* error) {
  std::vector<X264TestPlanes> out;
  const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(dec);
  ctx->err_recognition = AV_EF_EXPLODE | AV_EF_CRCCHECK | AV_EF_BITSTREAM;
  if (avcodec_open2(ctx, dec, nullptr) != 0) {
    *error = "decoder open failed";
    avcodec_free_context(&ctx);
    return out;
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto drain = [&]() {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      if (frame->decode_error_flags)
        *error = "decode error flags";
      X264TestPlanes p;
      p.width = frame->width;
      p.height = frame->height;
      for (int y = 0; y < frame->height; ++y)
        p.y.insert(p.y.end(), frame->data[0] + y * frame->linesize[0],
                   frame->data[0] + y * frame->linesize[0] + frame->width);
      for (int y = 0; y < frame->height / 2; ++y) {
        p.u.insert(p.u.end(), frame->data[1] + y * frame->linesize[1],
                   frame->data[1] + y * frame->linesize[1] + frame->width / 2);
        p.v.insert(p.v.end(), frame->data[2] + y * frame->linesize[2],
                   frame->data[2] + y * frame->linesize[2] + frame->width / 2);
      }
      out.push_back(std::move(p));
      av_frame_unref(frame);
    }
  };
  for (const auto& unit : units) {
    pkt->data = const_cast<uint8_t*>(unit.data());
    pkt->size = static_cast<int>(unit.size());
    if (avcodec_send_packet(ctx, pkt) < 0)
      *error = "send_packet rejected a unit";
    drain();
  }
  avcodec_send_packet(ctx, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return out;
}
