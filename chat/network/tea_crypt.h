// The TEA block cipher as the IM frames use it: every whole 8-byte block is
// enciphered on its own (no chaining, no IV) and a last partial block stays in
// the clear, so the output has exactly the input's length. No Qt: the frame
// reader's fuzz target compiles this file alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

class TeaDecrpyt {
 public:
  // The four key constants; each key word is its constant with the bytes reversed.
  using KeyConstants = std::array<std::uint32_t, 4>;

  // The built-in constants, shared with the IM server.
  static KeyConstants defaultKeyConstants();
  // The constants in use (a setting whose default is the built-in value); every
  // TeaDecrpyt made afterwards uses them.
  static KeyConstants keyConstants();
  static void setKeyConstants(const KeyConstants& constants);

  TeaDecrpyt();

  std::string teaEncrypt(std::string_view data) const;
  std::string teaDecrypt(std::string_view data) const;

  // The 8 transformed bytes of the block at `position` (which must leave 8 bytes).
  std::array<char, 8> _inerEncrypt(std::string_view data, std::size_t position) const;
  std::array<char, 8> _inerDecrypt(std::string_view data, std::size_t position) const;

  std::pair<std::uint32_t, std::uint32_t> _encryptTEA(std::uint32_t y, std::uint32_t z) const;
  std::pair<std::uint32_t, std::uint32_t> _decryptTEA(std::uint32_t y, std::uint32_t z) const;

  static constexpr std::uint32_t _littleToBig(std::uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
  }

 private:
  std::uint32_t k_[4];
};
