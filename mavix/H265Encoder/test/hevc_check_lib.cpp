// Command line and jobs of hevc_check.
#include <cmath>
#include <map>

#include "hevc_check.h"

namespace h265_harness {

const char kCheckUsage[] =
    "usage: hevc_check decode --stream FILE --size WxH [--recon FILE]\n"
    "                         [--decoder avcodec|libde265|both] [--dump PREFIX]\n"
    "       hevc_check generate --content NAME --size WxH --frames N --seed S --out FILE\n";

namespace {

bool ParseUint(const std::string& s, uint32_t max, uint32_t* out) {
  if (s.empty() || s.size() > 10)
    return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9')
      return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > max)
    return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

bool ParseCheckArgs(const std::vector<std::string>& args, CheckArgs* out, std::string* error) {
  *out = CheckArgs();
  if (args.empty()) {
    *error = "no job given";
    return false;
  }
  if (args[0] == "decode")
    out->mode = CheckArgs::Mode::kDecode;
  else if (args[0] == "generate")
    out->mode = CheckArgs::Mode::kGenerate;
  else {
    *error = "unknown job '" + args[0] + "'";
    return false;
  }
  const bool decode = out->mode == CheckArgs::Mode::kDecode;
  std::map<std::string, std::string> opts;
  for (size_t i = 1; i < args.size(); i += 2) {
    const std::string& key = args[i];
    static const char* kDecodeKeys[] = {"--stream", "--size", "--recon", "--decoder", "--dump"};
    static const char* kGenerateKeys[] = {"--content", "--size", "--frames", "--seed", "--out"};
    bool known = false;
    for (const char* k : decode ? kDecodeKeys : kGenerateKeys)
      known = known || key == k;
    if (!known) {
      *error = "unknown option '" + key + "'";
      return false;
    }
    if (i + 1 >= args.size() || args[i + 1].empty()) {
      *error = "option " + key + " needs a value";
      return false;
    }
    if (!opts.emplace(key, args[i + 1]).second) {
      *error = "option " + key + " given twice";
      return false;
    }
  }
  auto need = [&](const char* key) -> const std::string* {
    auto it = opts.find(key);
    if (it == opts.end()) {
      *error = std::string("option ") + key + " is required";
      return nullptr;
    }
    return &it->second;
  };
  const std::string* size = need("--size");
  if (!size)
    return false;
  if (!ParseSize(*size, &out->width, &out->height)) {
    *error = "bad size '" + *size + "' (WxH, 1 to 16384 each)";
    return false;
  }
  if (decode) {
    const std::string* stream = need("--stream");
    if (!stream)
      return false;
    out->stream = *stream;
    if (opts.count("--recon"))
      out->recon = opts["--recon"];
    if (opts.count("--dump"))
      out->dumpPrefix = opts["--dump"];
    const std::string dec = opts.count("--decoder") ? opts["--decoder"] : "both";
    if (dec == "avcodec" || dec == "both")
      out->decoders.push_back(Decoder::kAvcodec);
    if (dec == "libde265" || dec == "both")
      out->decoders.push_back(Decoder::kLibde265);
    if (out->decoders.empty()) {
      *error = "unknown decoder '" + dec + "'";
      return false;
    }
    return true;
  }
  const std::string *content = need("--content"), *frames = content ? need("--frames") : nullptr,
                    *seed = frames ? need("--seed") : nullptr,
                    *file = seed ? need("--out") : nullptr;
  if (!file)
    return false;
  if (!ParseContent(*content, &out->content)) {
    *error = "unknown content '" + *content + "'";
    return false;
  }
  uint32_t n = 0;
  if (!ParseUint(*frames, 10000, &n) || n == 0) {
    *error = "bad frame count '" + *frames + "' (1 to 10000)";
    return false;
  }
  out->frames = static_cast<int>(n);
  if (!ParseUint(*seed, 0xFFFFFFFFu, &out->seed)) {
    *error = "bad seed '" + *seed + "'";
    return false;
  }
  out->out = *file;
  return true;
}

int RunCheck(const CheckArgs& args, FILE* out) {
  std::string error;
  if (args.mode == CheckArgs::Mode::kGenerate) {
    std::vector<Picture> pictures;
    if (!GenerateContent(args.content, args.width, args.height, args.frames, args.seed, &pictures,
                         &error) ||
        !WriteYuvFile(args.out, pictures, &error)) {
      std::fprintf(out, "error: %s\n", error.c_str());
      return 2;
    }
    std::fprintf(out, "wrote %zu pictures of %s to %s\n", pictures.size(),
                 ContentName(args.content), args.out.c_str());
    return 0;
  }
  std::vector<uint8_t> stream;
  if (!ReadFileBytes(args.stream, &stream, &error)) {
    std::fprintf(out, "error: %s\n", error.c_str());
    return 2;
  }
  std::vector<Picture> recon;
  if (!args.recon.empty() && !ReadYuvFile(args.recon, args.width, args.height, &recon, &error)) {
    std::fprintf(out, "error: %s\n", error.c_str());
    return 2;
  }
  int status = 0;
  std::vector<std::vector<Picture>> decoded;
  for (Decoder d : args.decoders) {
    std::vector<Picture> pictures;
    if (!DecodeStream(d, stream, &pictures, &error)) {
      std::fprintf(out, "error: %s\n", error.c_str());
      return 2;
    }
    std::fprintf(out, "%s: %zu pictures\n", DecoderName(d), pictures.size());
    if (!recon.empty()) {
      for (size_t i = 0; i < pictures.size() && i < recon.size(); ++i) {
        const double psnr = PsnrY(recon[i], pictures[i]);
        std::fprintf(out, "  picture %zu PSNR-Y %s\n", i,
                     std::isinf(psnr) ? "identical" : std::to_string(psnr).c_str());
      }
      if (auto diff = FirstDifference(recon, pictures)) {
        std::fprintf(out, "%s differs from the reconstruction: %s\n", DecoderName(d),
                     diff->Describe().c_str());
        if (!args.dumpPrefix.empty()) {
          std::vector<std::string> paths;
          if (WriteDifferencePictures(args.dumpPrefix + "_" + DecoderName(d), *diff, recon,
                                      pictures, &paths, &error))
            for (const std::string& p : paths)
              std::fprintf(out, "  wrote %s\n", p.c_str());
          else
            std::fprintf(out, "error: %s\n", error.c_str());
        }
        status = 1;
      }
    }
    decoded.push_back(std::move(pictures));
  }
  if (decoded.size() == 2) {
    if (auto diff = FirstDifference(decoded[0], decoded[1])) {
      std::fprintf(out, "the decoders differ: %s\n", diff->Describe().c_str());
      status = 1;
    }
  }
  if (status == 0)
    std::fprintf(out, "match\n");
  return status;
}

}  // namespace h265_harness
