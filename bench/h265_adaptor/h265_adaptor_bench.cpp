// Pictures per second of the engine's H.265 encoder through its codec adaptor ("h265 encoder
// old", fed engine frames, options and packets as the encoder control drives it), of the same
// encoder called directly through `VCodec`, and of the x265 CLI, on the same 1080p screen
// content (text, panels, pan) at fixed QPs 22/27/32/37 with 1 and 8 threads; the BD-rate on
// PSNR-Y of this encoder against x265. The adaptor's stream must equal the direct one byte for
// byte, and that stream must decode in libavcodec and libde265 to the encoder's reconstruction.
// The machine is shared: the adaptor and the direct encoder alternate for three rounds and the
// best of each counts, and the load is printed before and after.
// Usage: bench_h265_adaptor [frames]   (default 10)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../bench_load.h"
#include "LibEncoder/h265_enc.h"
#include "base/mx_log.h"
#include "base/mx_variant.h"
#include "h265_rate_util.h"
#include "h265enc_stream_util.h"
#include "media/mx_media_frame.h"
#include "plugins/codec/mx_codec_registry.h"
#include "plugins/codec/mx_media_codec.h"

using h265_bench::RatePoint;
using h265_harness::Content;
using h265_harness::Picture;

namespace {

constexpr int kRounds = 3;

void AdaptorCollect(mx_media_codec* c, mx_media_packet* p, void*) {
  auto* out = static_cast<std::vector<uint8_t>*>(c->user);
  out->insert(out->end(), p->data, p->data + p->used);
}

void DirectCollect(void* owner, const uint8_t* data, uint32_t size, uint32_t, float) {
  auto* out = static_cast<std::vector<uint8_t>*>(owner);
  out->insert(out->end(), data, data + size);
}

mx_media_frame* PackedFrame(const std::vector<uint8_t>& i420, int w, int h) {
  mx_media_frame* f = mx_video_frame_alloc(1, nullptr, mx_video_format_make(6, w, h));
  mx_media_frame_mem m{};
  if (!f || mx_video_frame_map(f, &m, MX_MAP_WRITE) != 0)
    return f;
  std::copy(i420.begin(), i420.end(), m.data[0]);
  mx_video_frame_unmap(f, MX_MAP_WRITE);
  return f;
}

void SetInt(mx_media_codec* c, const char* key, int32_t v) {
  mx_variant_s* o = mx_variant_new_dict();
  mx_vdict_set_int32(o, key, v);
  mx_media_codec_set_option(c, o);
  mx_variant_release(o);
}

// The encoder control's road: frame_type 0 on the first frame (lost: no encoder yet, the new
// encoder starts with an IDR anyway), 1 (P) on every later one.
double AdaptorMs(const std::vector<mx_media_frame*>& frames,
                 int w,
                 int h,
                 int qp,
                 int threads,
                 std::vector<uint8_t>* stream) {
  mx_media_codec* c = mx_media_codec_new("bench h265 adaptor");
  c->width = static_cast<uint32_t>(w);
  c->height = static_cast<uint32_t>(h);
  c->bitrate = 2000;
  c->fps = 30;
  c->qp_min = c->qp_max = static_cast<uint32_t>(qp);
  c->complexity = 1;
  c->threads = static_cast<uint32_t>(threads);
  if (mx_media_codec_open(c, &mx_h265enc_desc, nullptr, 0) != 0) {
    mx_media_codec_unref(c);
    return -1;
  }
  c->user = stream;
  c->packet_cb = AdaptorCollect;
  const double start = h265_bench::NowMs();
  for (size_t i = 0; i < frames.size(); ++i) {
    SetInt(c, "frame_type", i == 0 ? 0 : 1);
    mx_media_codec_encode(c, frames[i], nullptr);
  }
  const double ms = h265_bench::NowMs() - start;
  mx_media_codec_close(c);
  mx_media_codec_unref(c);
  return ms;
}

double DirectMs(const std::vector<std::vector<uint8_t>>& i420,
                const VCodecParams& params,
                std::vector<uint8_t>* stream) {
  H265Enc enc;
  if (enc.Open(params) == 0)
    return -1;
  enc.SetOutputCallback(stream, DirectCollect, nullptr);
  const double start = h265_bench::NowMs();
  for (size_t i = 0; i < i420.size(); ++i) {
    int32_t kind = i == 0 ? 0 : 1;
    enc.Control(kCtlFrameType, &kind);
    enc.Encode(i420[i].data(), static_cast<uint32_t>(i420[i].size()), 0);
  }
  const double ms = h265_bench::NowMs() - start;
  enc.Close();
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
  const int w = 1920, h = 1080;
  const int qps[] = {22, 27, 32, 37};
  // Errors only: the adaptor logs every (re)creation.
  mx_variant_s* log = mx_variant_new_dict();
  mx_vdict_set_int32(log, "log_level", 2);
  mx_log_setup(log);
  mx_variant_release(log);
  int failures = 0;
  bench_print_load("before");
  std::printf("%-8s %7s %-16s %3s %10s %8s %8s %s\n", "content", "threads", "encoder", "qp",
              "kbit/s", "PSNR-Y", "pict/s", "check");
  for (Content content : {Content::kText, Content::kPanels, Content::kPan}) {
    std::vector<Picture> pics;
    std::string err;
    if (!h265_harness::GenerateContent(content, w, h, frames, 1, &pics, &err)) {
      std::fprintf(stderr, "content: %s\n", err.c_str());
      return 2;
    }
    const std::string yuv = h265_stream_test::UniqueTempPath("h265_adaptor.yuv");
    if (!h265_harness::WriteYuvFile(yuv, pics, &err)) {
      std::fprintf(stderr, "yuv: %s\n", err.c_str());
      return 2;
    }
    std::vector<std::vector<uint8_t>> i420;
    std::vector<mx_media_frame*> mxframes;
    for (const Picture& p : pics) {
      i420.push_back(h265_stream_test::ToI420(p));
      mxframes.push_back(PackedFrame(i420.back(), w, h));
    }
    const char* name = h265_harness::ContentName(content);
    for (int threads : {1, 8}) {
      std::vector<RatePoint> own, x265;
      double adaptor_pps = 0, direct_pps = 0;
      for (int qp : qps) {
        VCodecParams params = h265_stream_test::DefaultParams(w, h, qp);
        params.threads = threads;
        params.profile = 6;  // what the adaptor passes for the codec's profile 1
        // The streams of the first round are checked; every round must give the same ones.
        std::vector<uint8_t> via_adaptor, direct;
        double ams = -1, dms = -1;
        bool same = true;
        for (int round = 0; round < kRounds; ++round) {
          std::vector<uint8_t> a_out, d_out;
          const double a_ms = AdaptorMs(mxframes, w, h, qp, threads, &a_out);
          const double d_ms = DirectMs(i420, params, &d_out);
          if (round == 0) {
            via_adaptor = std::move(a_out);
            direct = std::move(d_out);
          } else {
            same = same && a_out == via_adaptor && d_out == direct;
          }
          if (a_ms > 0 && (ams < 0 || a_ms < ams))
            ams = a_ms;
          if (d_ms > 0 && (dms < 0 || d_ms < dms))
            dms = d_ms;
        }
        // The check: the same stream both ways, and it decodes to the reconstruction.
        std::vector<int> kinds(static_cast<size_t>(frames), 1);
        kinds[0] = 0;
        h265_stream_test::ClipResult clip;
        std::string check = "exact";
        if (!h265_stream_test::EncodeClip(params, pics, kinds, &clip))
          check = "ENCODE FAILED " + clip.error;
        else if (clip.stream != direct || via_adaptor != direct || !same)
          check = "STREAMS DIFFER";
        else if (std::string report = h265_stream_test::DecodeAndCompare(clip); !report.empty())
          check = "MISMATCH " + report;
        if (check != "exact")
          ++failures;
        RatePoint a, d;
        a.kbps = d.kbps = static_cast<double>(direct.size()) * 8 * 30 / frames / 1000;
        std::vector<Picture> padded;
        for (const Picture& s : pics)
          padded.push_back(h265_harness::PadTo(s, clip.recon.empty() ? w : clip.recon[0].width,
                                               clip.recon.empty() ? h : clip.recon[0].height));
        a.psnr = d.psnr = h265_bench::MeanPsnr(padded, clip.recon);
        a.fps = ams > 0 ? 1000.0 * frames / ams : 0;
        d.fps = dms > 0 ? 1000.0 * frames / dms : 0;
        adaptor_pps += a.fps / 4;
        direct_pps += d.fps / 4;
        own.push_back(a);
        x265.push_back(h265_bench::X265Point(yuv, pics, qp, threads, "medium"));
        const struct {
          const char* encoder;
          const RatePoint& p;
          const char* check;
        } rows[] = {{"adaptor", a, check.c_str()},
                    {"H265Enc direct", d, check.c_str()},
                    {"x265", x265.back(), ""}};
        for (const auto& r : rows)
          std::printf("%-8s %7d %-16s %3d %10.1f %8.2f %8.2f %s\n", name, threads, r.encoder, qp,
                      r.p.kbps, r.p.psnr, r.p.fps, r.check);
      }
      std::printf(
          "%-8s %7d adaptor %.2f pict/s vs direct %.2f (%+.1f %%); BD-rate vs x265 %+.1f %%\n\n",
          name, threads, adaptor_pps, direct_pps,
          direct_pps > 0 ? (adaptor_pps / direct_pps - 1) * 100 : 0.0,
          h265_bench::BdRate(x265, own));
    }
    for (mx_media_frame* f : mxframes)
      mx_media_frame_unref(f);
    std::remove(yuv.c_str());
  }
  bench_print_load("after");
  return failures ? 1 : 0;
}
