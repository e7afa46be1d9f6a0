// The crash module's tag-type-value codec: every value is preceded by a head carrying a small
// field number (the tag) and a type code; integers take the fewest bytes that hold them, and a
// reader finds fields by tag and skips what it does not know.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace analyticsquil {

class VorbException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class VorbDecodeException : public VorbException {
 public:
  using VorbException::VorbException;
};

// Type codes of a field head.
enum VorbType : uint8_t {
  kVorbInt8 = 0,
  kVorbInt16 = 1,
  kVorbInt32 = 2,
  kVorbInt64 = 3,
  kVorbFloat = 4,
  kVorbDouble = 5,
  kVorbString1 = 6,
  kVorbString4 = 7,
  kVorbMap = 8,
  kVorbList = 9,
  kVorbStructBegin = 10,
  kVorbStructEnd = 11,
  kVorbZero = 12,
  kVorbSimpleList = 13,
};

inline constexpr uint32_t kVorbMaxStringSize = 104857600;

// Growable byte buffer; grows to twice the needed size when full.
class BufferWriter {
 public:
  BufferWriter() = default;
  BufferWriter(const BufferWriter&) = delete;
  BufferWriter& operator=(const BufferWriter&) = delete;

  void reserve(size_t len);
  void writeBuf(const void* data, size_t len);
  void reset() { len_ = 0; }
  const char* getBuffer() const { return buf_.get(); }
  size_t getLength() const { return len_; }
  size_t getCapacity() const { return cap_; }
  std::vector<char> getByteBuffer() const { return {buf_.get(), buf_.get() + len_}; }

 private:
  std::unique_ptr<char[]> buf_;
  size_t len_ = 0;
  size_t cap_ = 0;
};

// A view of caller-owned bytes; never owns or frees them.
class BufferReader {
 public:
  void setBuffer(const char* data, size_t len) {
    buf_ = data;
    len_ = len;
    cur_ = 0;
  }
  void setBuffer(const std::vector<char>& v) { setBuffer(v.data(), v.size()); }
  void reset() { cur_ = 0; }
  void readBuf(void* dst, size_t len);
  void peekBuf(void* dst, size_t len, size_t offset = 0) const;
  void skip(size_t len);
  size_t cursor() const { return cur_; }
  size_t length() const { return len_; }
  size_t remaining() const { return len_ - cur_; }

 private:
  const char* buf_ = nullptr;
  size_t len_ = 0;
  size_t cur_ = 0;
};

template <typename Writer>
class VorbOutputStream;
template <typename Reader>
class VorbInputStream;

class VorbStructBase {
 public:
  virtual ~VorbStructBase() = default;
  virtual void writeTo(VorbOutputStream<BufferWriter>& os) const = 0;
  virtual void readFrom(VorbInputStream<BufferReader>& is) = 0;
  virtual void resetDefautlt() = 0;
  // Qualified name under which a packet's attribute store keeps the record ("hzq.RequestPkg").
  virtual std::string className() const { return ""; }
};

template <>
class VorbOutputStream<BufferWriter> : public BufferWriter {
 public:
  void write(bool v, uint8_t tag) { writeInteger(v ? 1 : 0, tag); }
  void write(int8_t v, uint8_t tag) { writeInteger(v, tag); }
  void write(int16_t v, uint8_t tag) { writeInteger(v, tag); }
  void write(int32_t v, uint8_t tag) { writeInteger(v, tag); }
  void write(int64_t v, uint8_t tag) { writeInteger(v, tag); }
  void write(const std::string& v, uint8_t tag);
  void write(const char* v, uint8_t tag) { write(std::string(v), tag); }
  void write(const std::vector<char>& bytes, uint8_t tag);
  void write(const VorbStructBase& v, uint8_t tag);

  template <typename T>
  void write(const std::vector<T>& v, uint8_t tag) {
    writeHead(kVorbList, tag);
    writeInteger(static_cast<int64_t>(v.size()), 0);
    for (const auto& e : v)
      write(e, 0);
  }

  template <typename K, typename V>
  void write(const std::map<K, V>& m, uint8_t tag) {
    writeHead(kVorbMap, tag);
    writeInteger(static_cast<int64_t>(m.size()), 0);
    for (const auto& [k, val] : m) {
      write(k, 0);
      write(val, 1);
    }
  }

  void writeHead(uint8_t type, uint8_t tag);
  void writeInteger(int64_t v, uint8_t tag);
};

template <>
class VorbInputStream<BufferReader> : public BufferReader {
 public:
  void read(bool& v, uint8_t tag, bool required);
  void read(int8_t& v, uint8_t tag, bool required);
  void read(int16_t& v, uint8_t tag, bool required);
  void read(int32_t& v, uint8_t tag, bool required);
  void read(int64_t& v, uint8_t tag, bool required);
  void read(std::string& v, uint8_t tag, bool required);
  void read(std::vector<char>& v, uint8_t tag, bool required);
  void read(VorbStructBase& v, uint8_t tag, bool required);

  template <typename T>
  void read(std::vector<T>& v, uint8_t tag, bool required) {
    int32_t count = 0;
    if (!beginList(tag, required, count))
      return;
    v.clear();
    for (int32_t i = 0; i < count; ++i) {
      T e{};
      read(e, 0, true);
      v.push_back(std::move(e));
    }
  }

  template <typename K, typename V>
  void read(std::map<K, V>& m, uint8_t tag, bool required) {
    int32_t count = 0;
    if (!beginMap(tag, required, count))
      return;
    m.clear();
    for (int32_t i = 0; i < count; ++i) {
      K k{};
      V val{};
      read(k, 0, true);
      read(val, 1, true);
      m.emplace(std::move(k), std::move(val));  // a key seen twice keeps its first value
    }
  }

  bool skipToTag(uint8_t tag);
  void skipField(uint8_t type);
  void skipField();
  void skipToStructEnd();

  // Head-and-count steps of the list and map readers; false when an optional field is absent.
  bool beginList(uint8_t tag, bool required, int32_t& count);
  bool beginMap(uint8_t tag, bool required, int32_t& count);

 private:
  int64_t readIntegral(uint8_t tag, bool required, uint8_t widest, const char* kind, bool& found);
  bool requireOrAbsent(uint8_t tag, bool required, const char* missingFormat);
  class DepthGuard;
  int depth_ = 0;
};

using VorbWriter = VorbOutputStream<BufferWriter>;
using VorbReader = VorbInputStream<BufferReader>;

// Convenience for callers that keep encoded values: a record written as a field with tag 0.
std::vector<char> encodeStruct(const VorbStructBase& s);

}  // namespace analyticsquil
