#include "base/util/base_util.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <sys/time.h>
#include <qrcodegen.hpp>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>

#include "base/fs/fs.h"
#include "base/log/log_writer.h"

namespace lumora::base {

int64_t GetTickOut() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return (static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec) / 1000;
}

std::vector<std::string> Split(const std::string& text, const std::string& delimiters) {
  std::vector<std::string> out;
  if (text.empty())
    return out;
  if (delimiters.empty()) {
    out.push_back(text);
    return out;
  }
  size_t i = 0;
  while (i < text.size()) {
    size_t b = text.find_first_not_of(delimiters, i);
    if (b == std::string::npos)
      break;
    size_t e = text.find_first_of(delimiters, b);
    if (e == std::string::npos)
      e = text.size();
    out.push_back(text.substr(b, e - b));
    i = e;
  }
  return out;
}

int32_t GetNotCharPosition(const std::string& text, char c, bool from_head) {
  if (from_head) {
    for (size_t i = 0; i < text.size(); ++i)
      if (text[i] != c)
        return static_cast<int32_t>(i);
  } else {
    for (size_t i = text.size(); i > 0; --i)
      if (text[i - 1] != c)
        return static_cast<int32_t>(i - 1);
  }
  return -1;
}

void ClearSpaceInHeadAndBack(std::string& text) {
  int32_t head = GetNotCharPosition(text, ' ', true);
  if (head < 0) {
    text.clear();  // only spaces
    return;
  }
  int32_t back = GetNotCharPosition(text, ' ', false);
  text = text.substr(static_cast<size_t>(head), static_cast<size_t>(back - head + 1));
}

std::map<std::string, std::string> ParseQueryStr(const std::string& query) {
  std::map<std::string, std::string> out;
  for (std::string piece : Split(query, "&")) {
    ClearSpaceInHeadAndBack(piece);
    std::vector<std::string> kv = Split(piece, "=");
    if (kv.size() != 2)
      continue;
    ClearSpaceInHeadAndBack(kv[0]);
    ClearSpaceInHeadAndBack(kv[1]);
    out[kv[0]] = kv[1];
  }
  return out;
}

void ReplaceStr(std::string& text, const std::string& pattern, const std::string& replacement) {
  if (pattern.empty())
    return;
  if (replacement.find(pattern) != std::string::npos) {
    // Restarting at 0 would never end: replace each occurrence once, left to right.
    size_t pos = 0;
    while ((pos = text.find(pattern, pos)) != std::string::npos) {
      text.replace(pos, pattern.size(), replacement);
      pos += replacement.size();
    }
    return;
  }
  size_t pos;
  while ((pos = text.find(pattern)) != std::string::npos)
    text.replace(pos, pattern.size(), replacement);
}

std::string GenerateUUID() {
  uint32_t draws[4];
  if (RAND_bytes(reinterpret_cast<unsigned char*>(draws), sizeof draws) != 1) {
    DKW_LOG_E << "GenerateUUID: random source failed";
    return {};
  }
  char buf[128];
  std::snprintf(buf, sizeof buf, "%x%x%x%x", draws[0] & 0x7FFFFFFFu, draws[1] & 0x7FFFFFFFu,
                draws[2] & 0x7FFFFFFFu, (draws[3] & 0xFFFu) | 0x4000u);
  return buf;
}

void Base64Encode(const std::string& input, std::string& output) {
  if (input.empty())
    return;
  std::string buf(4 * ((input.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(buf.data()),
                          reinterpret_cast<const unsigned char*>(input.data()),
                          static_cast<int>(input.size()));
  buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
  output = buf;
}

void Base64Decode(const std::string& input, std::string& output) {
  // The library's decoder holds back short input until its end and then refuses a partial
  // group, losing the complete groups before it; so blanks are skipped and the characters
  // after the last complete group are dropped here first. Any other foreign character still
  // makes the result empty.
  std::string text;
  text.reserve(input.size());
  for (unsigned char c : input) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
      continue;
    if (!(std::isalnum(c) || c == '+' || c == '/' || c == '=')) {
      output.clear();
      return;
    }
    text += static_cast<char>(c);
  }
  text.resize(text.size() / 4 * 4);
  std::string buf(text.size() + 1, '\0');
  std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> ctx(EVP_ENCODE_CTX_new(),
                                                                      &EVP_ENCODE_CTX_free);
  if (!ctx)
    return;
  auto* out = reinterpret_cast<unsigned char*>(buf.data());
  int n = 0, fin = 0;
  EVP_DecodeInit(ctx.get());
  if (EVP_DecodeUpdate(ctx.get(), out, &n, reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<int>(text.size())) < 0) {
    output.clear();  // data after the padding
    return;
  }
  if (EVP_DecodeFinal(ctx.get(), out + n, &fin) < 0)
    fin = 0;
  output.assign(buf.data(), static_cast<size_t>(n + fin));
}

std::string Sha1Encode(const std::string& input) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(input.data(), input.size(), md, &len, EVP_sha1(), nullptr) != 1)
    return {};
  return std::string(reinterpret_cast<char*>(md), len);
}

namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Never prompts for a pass phrase: a protected key simply fails to load.
int NoPassphrase(char*, int, int, void*) {
  return -1;
}

PkeyPtr ReadKey(const std::string& pem, bool is_private) {
  PkeyPtr none(nullptr, &EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.c_str(), -1), &BIO_free);
  if (!bio)
    return none;
  EVP_PKEY* key = is_private ? PEM_read_bio_PrivateKey(bio.get(), nullptr, &NoPassphrase, nullptr)
                             : PEM_read_bio_PUBKEY(bio.get(), nullptr, &NoPassphrase, nullptr);
  return PkeyPtr(key, &EVP_PKEY_free);
}

enum class RsaOp { kPublicEncrypt, kPublicDecrypt, kPrivateEncrypt, kPrivateDecrypt };

void RsaPieces(const std::string& input, std::string& output, const std::string& pem, RsaOp op) {
  output.clear();
  bool is_private = op == RsaOp::kPrivateEncrypt || op == RsaOp::kPrivateDecrypt;
  PkeyPtr key = ReadKey(pem, is_private);
  if (!key || input.empty())
    return;
  const size_t piece = (op == RsaOp::kPublicEncrypt || op == RsaOp::kPrivateEncrypt) ? 100 : 128;
  const size_t modulus = static_cast<size_t>(EVP_PKEY_get_size(key.get()));
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new(key.get(), nullptr), &EVP_PKEY_CTX_free);
  if (!ctx)
    return;
  int init = 0;
  switch (op) {
    case RsaOp::kPublicEncrypt:
      init = EVP_PKEY_encrypt_init(ctx.get());
      break;
    case RsaOp::kPublicDecrypt:
      init = EVP_PKEY_verify_recover_init(ctx.get());
      break;
    case RsaOp::kPrivateEncrypt:
      init = EVP_PKEY_sign_init(ctx.get());
      break;
    case RsaOp::kPrivateDecrypt:
      init = EVP_PKEY_decrypt_init(ctx.get());
      break;
  }
  if (init <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0)
    return;
  std::vector<unsigned char> buf(modulus + 1);
  for (size_t off = 0; off < input.size(); off += piece) {
    size_t len = std::min(piece, input.size() - off);
    const auto* in = reinterpret_cast<const unsigned char*>(input.data()) + off;
    std::fill(buf.begin(), buf.end(), 0);
    size_t out_len = buf.size();
    int rc = 0;
    switch (op) {
      case RsaOp::kPublicEncrypt:
        rc = EVP_PKEY_encrypt(ctx.get(), buf.data(), &out_len, in, len);
        break;
      case RsaOp::kPublicDecrypt:
        rc = EVP_PKEY_verify_recover(ctx.get(), buf.data(), &out_len, in, len);
        break;
      case RsaOp::kPrivateEncrypt:
        rc = EVP_PKEY_sign(ctx.get(), buf.data(), &out_len, in, len);
        break;
      case RsaOp::kPrivateDecrypt:
        rc = EVP_PKEY_decrypt(ctx.get(), buf.data(), &out_len, in, len);
        break;
    }
    if (rc > 0)
      output.append(reinterpret_cast<char*>(buf.data()), out_len);
  }
}

int CtrCrypt(const unsigned char* in,
             int length,
             const unsigned char* key,
             const unsigned char* iv,
             unsigned char* out,
             bool encrypt) {
  if (length < 0 || (length > 0 && (!in || !out)) || !key || !iv)
    return -1;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  if (!ctx)
    return -1;
  int ok = encrypt ? EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr, key, iv)
                   : EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr, key, iv);
  if (ok != 1)
    return -1;
  int n = 0, fin = 0;
  if (length > 0) {
    ok = encrypt ? EVP_EncryptUpdate(ctx.get(), out, &n, in, length)
                 : EVP_DecryptUpdate(ctx.get(), out, &n, in, length);
    if (ok != 1)
      return -1;
  }
  ok = encrypt ? EVP_EncryptFinal_ex(ctx.get(), out + n, &fin)
               : EVP_DecryptFinal_ex(ctx.get(), out + n, &fin);
  if (ok != 1)
    return -1;
  return n + fin;
}

}  // namespace

void RsaEncode(const std::string& input, std::string& output, const std::string& public_key) {
  RsaPieces(input, output, public_key, RsaOp::kPublicEncrypt);
}
void RsaDecode(const std::string& input, std::string& output, const std::string& public_key) {
  RsaPieces(input, output, public_key, RsaOp::kPublicDecrypt);
}
void RsaEncodePrivate(const std::string& input,
                      std::string& output,
                      const std::string& private_key) {
  RsaPieces(input, output, private_key, RsaOp::kPrivateEncrypt);
}
void RsaDecodePrivate(const std::string& input,
                      std::string& output,
                      const std::string& private_key) {
  RsaPieces(input, output, private_key, RsaOp::kPrivateDecrypt);
}

int EncryptCTR(const unsigned char* in,
               int length,
               const unsigned char* key32,
               const unsigned char* iv16,
               unsigned char* out) {
  return CtrCrypt(in, length, key32, iv16, out, true);
}
int DecryptCTR(const unsigned char* in,
               int length,
               const unsigned char* key32,
               const unsigned char* iv16,
               unsigned char* out) {
  return CtrCrypt(in, length, key32, iv16, out, false);
}

std::string EncodeHex(const unsigned char* bytes, size_t length) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

std::string RandomBytes(uint32_t count) {
  std::vector<unsigned char> buf(count);
  if (count && RAND_bytes(buf.data(), static_cast<int>(count)) != 1) {
    DKW_LOG_E << "RandomBytes: random source failed";
    return {};
  }
  return EncodeHex(buf.data(), buf.size());
}

std::string PathCombineX(const std::string& dir, const std::string& name) {
  if (dir.empty())
    return name;  // never turns a relative name into one at the root
  if (dir.back() == '/')
    return dir + name;
  return dir + "/" + name;
}

std::string FormatString(const char* format, int buffer_size, ...) {
  if (!format || buffer_size <= 0)
    return {};
  std::vector<char> buf(static_cast<size_t>(buffer_size));
  va_list args;
  va_start(args, buffer_size);
  int n = std::vsnprintf(buf.data(), buf.size(), format, args);
  va_end(args);
  if (n < 0)
    return {};
  return std::string(buf.data(), std::min(static_cast<size_t>(n), buf.size() - 1));
}

DateInfo GetNowDate() {
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  return DateInfo{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

uint16_t GetCheckSum(const uint16_t* data, uint32_t length) {
  uint64_t sum = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  uint32_t even = length & ~1u;
  for (uint32_t i = 0; i < even; i += 2) {
    uint16_t word;
    std::memcpy(&word, bytes + i, 2);  // the machine's byte order, no alignment needed
    sum += word;
  }
  if (length & 1)
    sum += bytes[length - 1];
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum = (sum >> 16) + (sum & 0xFFFF);  // a 64-bit sum may need a third fold
  return static_cast<uint16_t>(~sum & 0xFFFF);
}

// --- QR code as PNG ---------------------------------------------------------------------

namespace {

// Largest picture side accepted; keeps the working buffer bounded (about 48 MiB).
constexpr int kMaxQrSide = 4096;

uint32_t Crc32(const unsigned char* p, size_t n, uint32_t crc) {
  static const uint32_t t[16] = {0,          0x1db71064, 0x3b6e20c8, 0x26d930ac,
                                 0x76dc4190, 0x6b6b51f4, 0x4db26158, 0x5005713c,
                                 0xedb88320, 0xf00f9344, 0xd6d6a3e8, 0xcb61b38c,
                                 0x9b64c2b0, 0x86d3d2d4, 0xa00ae278, 0xbdbdf21c};
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    crc = (crc >> 4) ^ t[crc & 15];
    crc = (crc >> 4) ^ t[crc & 15];
  }
  return crc;
}

struct PngWriter {
  FILE* fp;
  uint32_t crc = ~0u;
  uint32_t a = 1, b = 0;

  void Byte(unsigned char c) {
    std::fputc(c, fp);
    crc = Crc32(&c, 1, crc);
  }
  void Raw(const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
      Byte(p[i]);
  }
  void U32(uint32_t v) {
    unsigned char x[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                          static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    Raw(x, 4);
  }
  void U16LE(uint16_t v) {
    Byte(static_cast<unsigned char>(v & 0xFF));
    Byte(static_cast<unsigned char>(v >> 8));
  }
  void Begin(const char* type, uint32_t length) {
    U32(length);
    crc = ~0u;
    Raw(reinterpret_cast<const unsigned char*>(type), 4);
  }
  void End() { U32(~crc); }
  void Adler(unsigned char c) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
    Byte(c);
  }
};

}  // namespace

void svpng(FILE* fp, uint32_t w, uint32_t h, const unsigned char* img, int alpha) {
  const uint32_t c = alpha ? 4 : 3;
  const uint64_t row = static_cast<uint64_t>(w) * c + 1;
  if (!fp || row > 0xFFFF || (w && h && !img))
    return;
  const uint32_t p = static_cast<uint32_t>(row);
  static const unsigned char kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  PngWriter png{fp};
  png.Raw(kSignature, 8);
  png.Begin("IHDR", 13);
  png.U32(w);
  png.U32(h);
  png.Byte(8);
  png.Byte(alpha ? 6 : 2);
  png.Byte(0);
  png.Byte(0);
  png.Byte(0);
  png.End();
  png.Begin("IDAT", 2 + h * (5 + p) + 4);
  png.Byte(0x78);
  png.Byte(0x01);
  for (uint32_t y = 0; y < h; ++y) {
    png.Byte(y == h - 1 ? 1 : 0);
    png.U16LE(static_cast<uint16_t>(p));
    png.U16LE(static_cast<uint16_t>(~p));
    png.Adler(0);
    const unsigned char* r = img + static_cast<size_t>(y) * (p - 1);
    for (uint32_t x = 0; x < p - 1; ++x)
      png.Adler(r[x]);
  }
  png.U32((png.b << 16) | png.a);
  png.End();
  png.Begin("IEND", 0);
  png.End();
}

bool GenerateQrCodeByText(const std::string& text, const std::string& path, int size) {
  std::vector<unsigned char> pixels;
  int side = 0;
  try {
    qrcodegen::QrCode qr = qrcodegen::QrCode::encodeText(text.c_str(), qrcodegen::QrCode::Ecc::LOW);
    const int n = qr.getSize();
    const int scale = size > 0 ? size / n : 0;
    const int border = 2 * scale;
    side = scale * (n + 4);
    const int end = n * scale + border;
    if (side > kMaxQrSide) {
      DKW_LOG_E << "GenerateQrCodeByText: picture too large:" << side;
      return false;
    }
    pixels.assign(static_cast<size_t>(side) * side * 3, 255);
    for (int y = border; y < side && y <= end; ++y) {
      for (int x = border; x < side && x <= end; ++x) {
        if (qr.getModule((x - border) / scale, (y - border) / scale)) {
          unsigned char* px = &pixels[(static_cast<size_t>(y) * side + x) * 3];
          px[0] = px[1] = px[2] = 0;
        }
      }
    }
  } catch (const std::exception& e) {  // "Data too long", or no memory for the picture
    DKW_LOG_E << "GenerateQrCodeByText failed:" << e.what();
    return false;
  }
  FILE* fp = fs::OpenPrivateFile(path, "wb");
  if (!fp) {
    DKW_LOG_E << "GenerateQrCodeByText: cannot open the output file";
    return false;
  }
  svpng(fp, static_cast<uint32_t>(side), static_cast<uint32_t>(side), pixels.data(), 0);
  bool ok = std::ferror(fp) == 0;
  ok = std::fclose(fp) == 0 && ok;
  return ok;
}

}  // namespace lumora::base
