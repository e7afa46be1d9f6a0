// Small self-contained helpers of the casting platform: texts, identifiers, Base64, SHA-1,
// RSA blocks, AES-256-CTR, hex, random bytes, paths, time, the Internet checksum, and a QR
// code written as a PNG file. Byte strings throughout; no state, no locks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace lumora::base {

struct DateInfo {
  int32_t year;
  int32_t month;
  int32_t day;
  int32_t hour;
  int32_t minute;
  int32_t second;
};

// Wall-clock milliseconds since 1970.
int64_t GetTickOut();
std::vector<std::string> Split(const std::string& text, const std::string& delimiters);
int32_t GetNotCharPosition(const std::string& text, char c, bool from_head);
void ClearSpaceInHeadAndBack(std::string& text);
std::map<std::string, std::string> ParseQueryStr(const std::string& query);
void ReplaceStr(std::string& text, const std::string& pattern, const std::string& replacement);
// Lower-case hex from the system's secure random source; empty (and an error line) when that
// source fails.
std::string GenerateUUID();
void Base64Encode(const std::string& input, std::string& output);
void Base64Decode(const std::string& input, std::string& output);
// Raw 20-byte digest.
std::string Sha1Encode(const std::string& input);
void RsaEncode(const std::string& input, std::string& output, const std::string& public_key);
void RsaDecode(const std::string& input, std::string& output, const std::string& public_key);
void RsaEncodePrivate(const std::string& input,
                      std::string& output,
                      const std::string& private_key);
void RsaDecodePrivate(const std::string& input,
                      std::string& output,
                      const std::string& private_key);
int EncryptCTR(const unsigned char* in,
               int length,
               const unsigned char* key32,
               const unsigned char* iv16,
               unsigned char* out);
int DecryptCTR(const unsigned char* in,
               int length,
               const unsigned char* key32,
               const unsigned char* iv16,
               unsigned char* out);
std::string EncodeHex(const unsigned char* bytes, size_t length);
// 2 x count hex digits from the secure random source; empty (and an error line) on failure.
std::string RandomBytes(uint32_t count);
std::string PathCombineX(const std::string& dir, const std::string& name);
std::string FormatString(const char* format, int buffer_size, ...)
    __attribute__((format(printf, 1, 3)));
DateInfo GetNowDate();
uint16_t GetCheckSum(const uint16_t* data, uint32_t length);

// Writes `text` as a QR code PNG (side = scale x (modules + 4), scale = size / modules).
// False when the text does not fit a QR code, the picture would be too large, or the file
// cannot be written.
bool GenerateQrCodeByText(const std::string& text, const std::string& path, int size);
// One uncompressed 8-bit RGB (alpha 0) or RGBA PNG; writes nothing for rows too wide for a
// stored deflate block.
void svpng(FILE* fp, uint32_t w, uint32_t h, const unsigned char* img, int alpha);

}  // namespace lumora::base
