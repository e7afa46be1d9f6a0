#include "network/tea_crypt.h"

namespace {

constexpr std::uint32_t kDelta = 0x9E3779B9u;

// Kept in one place: the server holds the same key.
constexpr TeaDecrpyt::KeyConstants kBuiltInKey = {0x76726F5Au, 0x654B6969u, 0x4145542Du,
                                                  0x31363231u};

TeaDecrpyt::KeyConstants& currentKey() {
  static TeaDecrpyt::KeyConstants key = kBuiltInKey;
  return key;
}

std::uint32_t readBig(std::string_view d, std::size_t at) {
  return (std::uint32_t(std::uint8_t(d[at])) << 24) |
         (std::uint32_t(std::uint8_t(d[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(d[at + 2])) << 8) | std::uint32_t(std::uint8_t(d[at + 3]));
}

void writeBig(std::array<char, 8>& out, std::size_t at, std::uint32_t v) {
  out[at] = char(v >> 24);
  out[at + 1] = char(v >> 16);
  out[at + 2] = char(v >> 8);
  out[at + 3] = char(v);
}

template <typename Block>
std::string walk(std::string_view data, Block block) {
  std::string out;
  out.reserve(data.size());
  std::size_t at = 0;
  for (; data.size() - at >= 8; at += 8) {
    const auto b = block(data, at);
    out.append(b.data(), b.size());
  }
  out.append(data.substr(at));
  return out;
}

}  // namespace

TeaDecrpyt::KeyConstants TeaDecrpyt::defaultKeyConstants() {
  return kBuiltInKey;
}

TeaDecrpyt::KeyConstants TeaDecrpyt::keyConstants() {
  return currentKey();
}

void TeaDecrpyt::setKeyConstants(const KeyConstants& constants) {
  currentKey() = constants;
}

TeaDecrpyt::TeaDecrpyt() {
  const KeyConstants c = currentKey();
  for (int i = 0; i < 4; ++i)
    k_[i] = _littleToBig(c[i]);
}

std::string TeaDecrpyt::teaEncrypt(std::string_view data) const {
  return walk(data, [this](std::string_view d, std::size_t at) { return _inerEncrypt(d, at); });
}

std::string TeaDecrpyt::teaDecrypt(std::string_view data) const {
  return walk(data, [this](std::string_view d, std::size_t at) { return _inerDecrypt(d, at); });
}

std::array<char, 8> TeaDecrpyt::_inerEncrypt(std::string_view data, std::size_t position) const {
  const auto [y, z] = _encryptTEA(readBig(data, position), readBig(data, position + 4));
  std::array<char, 8> out;
  writeBig(out, 0, y);
  writeBig(out, 4, z);
  return out;
}

std::array<char, 8> TeaDecrpyt::_inerDecrypt(std::string_view data, std::size_t position) const {
  const auto [y, z] = _decryptTEA(readBig(data, position), readBig(data, position + 4));
  std::array<char, 8> out;
  writeBig(out, 0, y);
  writeBig(out, 4, z);
  return out;
}

std::pair<std::uint32_t, std::uint32_t> TeaDecrpyt::_encryptTEA(std::uint32_t y,
                                                                std::uint32_t z) const {
  std::uint32_t sum = 0;
  for (int i = 0; i < 32; ++i) {
    sum += kDelta;
    y += ((z << 4) + k_[0]) ^ (z + sum) ^ ((z >> 5) + k_[1]);
    z += ((y << 4) + k_[2]) ^ (y + sum) ^ ((y >> 5) + k_[3]);
  }
  return {y, z};
}

std::pair<std::uint32_t, std::uint32_t> TeaDecrpyt::_decryptTEA(std::uint32_t y,
                                                                std::uint32_t z) const {
  std::uint32_t sum = 0xC6EF3720u;
  for (int i = 0; i < 32; ++i) {
    z -= ((y << 4) + k_[2]) ^ (y + sum) ^ ((y >> 5) + k_[3]);
    y -= ((z << 4) + k_[0]) ^ (z + sum) ^ ((z >> 5) + k_[1]);
    sum -= kDelta;
  }
  return {y, z};
}
