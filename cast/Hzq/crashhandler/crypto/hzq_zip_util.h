// Payload compression of the crash module: gzip through zlib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class HzqZip {
 public:
  virtual ~HzqZip() = default;
  virtual std::optional<std::vector<char>> zip(const std::vector<char>& data) = 0;
  // Nothing when the stream is broken, or when it inflates to more than `limit` bytes (then
  // `tooLarge`, when given, is set).
  virtual std::optional<std::vector<char>> unzip(const std::vector<char>& data,
                                                 size_t limit = SIZE_MAX,
                                                 bool* tooLarge = nullptr) = 0;
};

class GZipHzqZipUtil : public HzqZip {
 public:
  std::optional<std::vector<char>> zip(const std::vector<char>& data) override;
  // Accepts gzip and zlib wrappers alike; bytes after the first member are ignored.
  std::optional<std::vector<char>> unzip(const std::vector<char>& data,
                                         size_t limit = SIZE_MAX,
                                         bool* tooLarge = nullptr) override;
};

class HzqZipUtil {
 public:
  static constexpr int kGzip = 2;
  // The shared worker of that kind, or nullptr (with an error line) for an unknown kind.
  static HzqZip* getHzqZipUtil(int kind);
};
