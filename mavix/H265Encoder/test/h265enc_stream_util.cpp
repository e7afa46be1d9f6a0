#include "h265enc_stream_util.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace h265_stream_test {

using h265_harness::Picture;

std::string UniqueTempPath(const std::string& stem) {
  static std::atomic<int> counter{0};
  const char* dir = std::getenv("TMPDIR");
  std::string base = dir && *dir ? dir : "/tmp";
  return base + "/h265enc_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" +
         stem;
}

std::vector<uint8_t> ToI420(const Picture& p) {
  const int w = p.width, h = p.height, cw = w / 2, ch = h / 2;
  // The encoder takes at least width x height x 3 / 2 bytes, more than the planes at odd sizes.
  std::vector<uint8_t> out(std::max(static_cast<size_t>(w) * h * 3 / 2,
                                    static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch));
  size_t pos = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      out[pos++] = p.At(0, x, y);
  for (int c = 1; c < 3; ++c)
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x)
        out[pos++] = p.At(c, x, y);
  return out;
}

VCodecParams DefaultParams(int width, int height, int qp) {
  VCodecParams p;
  p.width = width;
  p.height = height;
  p.bitrate = 2000;
  p.frameRate = 30;
  p.qpMin = qp;
  p.qpMax = qp;
  p.preset = 0;
  p.complexity = 1;
  p.threads = 1;
  return p;
}

namespace {
void Collect(void* owner, const uint8_t* data, uint32_t size, uint32_t, float) {
  auto* r = static_cast<ClipResult*>(owner);
  r->stream.insert(r->stream.end(), data, data + size);
  r->units.emplace_back(data, data + size);
  ++r->callbacks;
}
}  // namespace

bool EncodeClip(VCodecParams params,
                const std::vector<Picture>& pictures,
                const std::vector<int>& kindIndices,
                ClipResult* out,
                const std::function<void(H265Enc&)>& setup) {
  H265Enc enc;
  if (enc.Open(params) != 1) {
    out->error = "open failed";
    return false;
  }
  enc.SetOutputCallback(out, Collect, nullptr);
  const std::string dump = UniqueTempPath("recon.yuv");
  std::vector<char> path(dump.begin(), dump.end());
  path.push_back('\0');
  if (enc.Control(kCtlDumpPath, path.data()) != 1) {
    out->error = "dump open failed";
    return false;
  }
  if (setup)
    setup(enc);
  for (size_t i = 0; i < pictures.size(); ++i) {
    int32_t kind = kindIndices[i % kindIndices.size()];
    enc.Control(kCtlFrameType, &kind);
    const std::vector<uint8_t> yuv = ToI420(pictures[i]);
    const int before = out->callbacks;
    if (enc.Encode(yuv.data(), static_cast<uint32_t>(yuv.size()), static_cast<uint32_t>(i)) != 1) {
      out->error = "encode failed at picture " + std::to_string(i);
      return false;
    }
    out->gaveOutput.push_back(out->callbacks != before);
  }
  enc.Close();
  // The conformance window: the aligned size less twice the chroma-unit offsets.
  const int aw = (params.width + 7) & ~7, ah = (params.height + 7) & ~7;
  const int cw = aw - 2 * ((aw - params.width) >> 1), ch = ah - 2 * ((ah - params.height) >> 1);
  const bool ok = h265_harness::ReadYuvFile(dump, cw, ch, &out->recon, &out->error);
  std::remove(dump.c_str());
  return ok;
}

bool EncodeClip(const CH265Encoder::Settings& settings,
                const std::vector<Picture>& pictures,
                const std::vector<int>& kindIndices,
                ClipResult* out) {
  CH265Encoder enc;
  if (!enc.Open(settings)) {
    out->error = "open failed";
    return false;
  }
  const std::string dump = UniqueTempPath("recon.yuv");
  if (!enc.OpenDump(dump.c_str())) {
    out->error = "dump open failed";
    return false;
  }
  static const int kKinds[5] = {0, 4, 3, 2, 1};  // as the public encoder maps its indices
  for (size_t i = 0; i < pictures.size(); ++i) {
    const int index = kindIndices[i % kindIndices.size()];
    if (index < 0 || index > 4) {
      out->error = "kind index out of range at picture " + std::to_string(i);
      return false;
    }
    const std::vector<uint8_t> yuv = ToI420(pictures[i]);
    const uint8_t* au = nullptr;
    uint32_t size = 0;
    if (!enc.Encode(yuv.data(), kKinds[index], &au, &size)) {
      out->error = "encode failed at picture " + std::to_string(i);
      return false;
    }
    if (size > 0)
      Collect(out, au, size, static_cast<uint32_t>(i), 0);
    out->gaveOutput.push_back(size > 0);
  }
  enc.Close();
  const int aw = (settings.width + 7) & ~7, ah = (settings.height + 7) & ~7;
  const int cw = aw - 2 * ((aw - settings.width) >> 1);
  const int ch = ah - 2 * ((ah - settings.height) >> 1);
  const bool ok = h265_harness::ReadYuvFile(dump, cw, ch, &out->recon, &out->error);
  std::remove(dump.c_str());
  return ok;
}

std::string DecodeAndCompare(const ClipResult& clip) {
  std::string report;
  for (auto d : {h265_harness::Decoder::kAvcodec, h265_harness::Decoder::kLibde265}) {
    std::vector<Picture> decoded;
    std::string err;
    if (!h265_harness::DecodeStream(d, clip.stream, &decoded, &err)) {
      report += std::string(h265_harness::DecoderName(d)) + ": " + err + "\n";
      continue;
    }
    auto diff = h265_harness::FirstDifference(clip.recon, decoded);
    if (diff)
      report += std::string(h265_harness::DecoderName(d)) + ": " + diff->Describe() + "\n";
  }
  return report;
}

h265_codec::SourcePicture SourceOf(const std::vector<uint8_t>& i420, int width, int height) {
  h265_codec::SourcePicture src;
  src.width = width;
  src.height = height;
  src.plane[0] = i420.data();
  src.plane[1] = i420.data() + width * height;
  src.plane[2] = src.plane[1] + (width / 2) * (height / 2);
  src.stride[0] = width;
  src.stride[1] = src.stride[2] = width / 2;
  return src;
}

std::vector<uint8_t> EncodeCore(h265_codec::HevcEncConfig cfg,
                                const std::vector<h265_harness::Picture>& pics,
                                const std::vector<int>& kinds,
                                std::vector<int>* entryPoints,
                                std::function<int(int, int)> ctuQp,
                                const std::string& dumpPath,
                                h265_codec::CHevcEncode::SaoOverride saoOverride,
                                h265_codec::CHevcEncode::IntraWritten intraWritten) {
  h265_codec::CHevcEncode core;
  if (core.Open(cfg) != 0)
    return {};
  if (saoOverride)
    core.SetSaoOverrideForTest(saoOverride);
  if (intraWritten)
    core.SetIntraWrittenForTest(intraWritten);
  if (ctuQp)
    core.SetCtuQpSource(ctuQp);
  if (!dumpPath.empty() && core.OpenDumpFile(dumpPath.c_str()) != 0)
    return {};
  std::vector<uint8_t> stream;
  for (size_t i = 0; i < pics.size(); ++i) {
    const std::vector<uint8_t> yuv = ToI420(pics[i]);
    const h265_codec::SourcePicture src = SourceOf(yuv, cfg.width, cfg.height);
    h265_codec::EncodeRequest req;
    req.kind = kinds[i % kinds.size()];
    req.source = &src;
    h265_codec::NalUnitEntry nal;
    h265_codec::EncodeResult res;
    if (core.Encode(req, &nal, &res) >= 0x80000000u)
      return {};
    if (res.idr) {
      h265_codec::NalUnitEntry sets[3];
      int n = 0;
      core.GetParameterSets(sets, &n);
      for (int k = 0; k < n; ++k)
        stream.insert(stream.end(), sets[k].data, sets[k].data + sets[k].size);
    }
    stream.insert(stream.end(), nal.data, nal.data + nal.size);
    if (entryPoints)
      entryPoints->push_back(core.LastEntryPoints());
  }
  return stream;
}

}  // namespace h265_stream_test
