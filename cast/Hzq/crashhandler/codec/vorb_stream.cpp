#include "codec/vorb_stream.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace analyticsquil {
namespace {

// Messages are cut to a fixed buffer, as the peers expect texts of bounded size.
[[noreturn]] void fail(size_t bufSize, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void fail(size_t bufSize, const char* fmt, ...) {
  char buf[128];
  if (bufSize > sizeof(buf))
    bufSize = sizeof(buf);
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, bufSize, fmt, ap);
  va_end(ap);
  throw VorbDecodeException(buf);
}

constexpr size_t kShort = 64;
constexpr size_t kLong = 128;
// Nested records, lists and maps each cost a stack frame; a hostile reply must not exhaust it.
constexpr int kMaxDepth = 100;

struct DataHead {
  uint8_t type = 0;
  uint8_t tag = 0;

  static void writeTo(VorbWriter& w, uint8_t type, uint8_t tag) {
    if (tag < 15) {
      uint8_t b = static_cast<uint8_t>((tag << 4) | (type & 0x0F));
      w.writeBuf(&b, 1);
    } else {
      uint8_t b[2] = {static_cast<uint8_t>(0xF0 | (type & 0x0F)), tag};
      w.writeBuf(b, 2);
    }
  }

  size_t peekFrom(const BufferReader& r) {
    uint8_t b = 0;
    r.peekBuf(&b, 1, 0);
    type = b & 0x0F;
    tag = b >> 4;
    if (tag == 15) {
      r.peekBuf(&tag, 1, 1);
      return 2;
    }
    return 1;
  }

  void readFrom(BufferReader& r) { r.skip(peekFrom(r)); }
};

void putBigEndian(VorbWriter& w, uint64_t v, size_t bytes) {
  uint8_t b[8];
  for (size_t i = 0; i < bytes; ++i)
    b[i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
  w.writeBuf(b, bytes);
}

uint64_t getBigEndian(BufferReader& r, size_t bytes) {
  uint8_t b[8];
  r.readBuf(b, bytes);
  uint64_t v = 0;
  for (size_t i = 0; i < bytes; ++i)
    v = (v << 8) | b[i];
  return v;
}

}  // namespace

class VorbReader::DepthGuard {
 public:
  explicit DepthGuard(int& depth) : depth_(depth) {
    if (++depth_ > kMaxDepth) {
      --depth_;
      fail(kShort, "nesting too deep, over %d.", kMaxDepth);
    }
  }
  ~DepthGuard() { --depth_; }

 private:
  int& depth_;
};

// ---- BufferWriter / BufferReader ----

void BufferWriter::reserve(size_t len) {
  if (len <= cap_)
    return;
  size_t cap = len * 2;
  std::unique_ptr<char[]> block(new char[cap]);
  if (len_)
    std::memcpy(block.get(), buf_.get(), len_);
  buf_ = std::move(block);
  cap_ = cap;
}

void BufferWriter::writeBuf(const void* data, size_t len) {
  if (!len)
    return;
  reserve(len_ + len);
  std::memcpy(buf_.get() + len_, data, len);
  len_ += len;
}

void BufferReader::readBuf(void* dst, size_t len) {
  if (len > len_ - cur_)
    fail(kShort, "buffer overflow when peekBuf, over %u.", static_cast<unsigned>(len_));
  if (len)
    std::memcpy(dst, buf_ + cur_, len);
  cur_ += len;
}

void BufferReader::peekBuf(void* dst, size_t len, size_t offset) const {
  if (offset > len_ - cur_ || len > len_ - cur_ - offset)
    fail(kShort, "buffer overflow when peekBuf with offset, over %u.", static_cast<unsigned>(len_));
  if (len)
    std::memcpy(dst, buf_ + cur_ + offset, len);
}

void BufferReader::skip(size_t len) {
  if (len > len_ - cur_)
    fail(kShort, "buffer overflow when skip, over %u.", static_cast<unsigned>(len_));
  cur_ += len;
}

// ---- writer ----

void VorbWriter::writeHead(uint8_t type, uint8_t tag) {
  DataHead::writeTo(*this, type, tag);
}

void VorbWriter::writeInteger(int64_t v, uint8_t tag) {
  if (v == 0) {
    writeHead(kVorbZero, tag);
  } else if (v >= INT8_MIN && v <= INT8_MAX) {
    writeHead(kVorbInt8, tag);
    putBigEndian(*this, static_cast<uint64_t>(v), 1);
  } else if (v >= INT16_MIN && v <= INT16_MAX) {
    writeHead(kVorbInt16, tag);
    putBigEndian(*this, static_cast<uint64_t>(v), 2);
  } else if (v >= INT32_MIN && v <= INT32_MAX) {
    writeHead(kVorbInt32, tag);
    putBigEndian(*this, static_cast<uint64_t>(v), 4);
  } else {
    writeHead(kVorbInt64, tag);
    putBigEndian(*this, static_cast<uint64_t>(v), 8);
  }
}

void VorbWriter::write(const std::string& v, uint8_t tag) {
  if (v.size() > kVorbMaxStringSize)
    fail(kLong, "invalid string size, tag: %d, size: %u", tag, static_cast<unsigned>(v.size()));
  if (v.size() <= 255) {
    writeHead(kVorbString1, tag);
    putBigEndian(*this, v.size(), 1);
  } else {
    writeHead(kVorbString4, tag);
    putBigEndian(*this, v.size(), 4);
  }
  writeBuf(v.data(), v.size());
}

void VorbWriter::write(const std::vector<char>& bytes, uint8_t tag) {
  writeHead(kVorbSimpleList, tag);
  writeHead(kVorbInt8, 0);
  writeInteger(static_cast<int64_t>(bytes.size()), 0);
  writeBuf(bytes.data(), bytes.size());
}

void VorbWriter::write(const VorbStructBase& v, uint8_t tag) {
  writeHead(kVorbStructBegin, tag);
  v.writeTo(*this);
  writeHead(kVorbStructEnd, 0);
}

std::vector<char> encodeStruct(const VorbStructBase& s) {
  VorbWriter w;
  w.write(s, 0);
  return w.getByteBuffer();
}

// ---- reader ----

bool VorbReader::skipToTag(uint8_t tag) {
  try {
    for (;;) {
      DataHead h;
      size_t n = h.peekFrom(*this);
      // The end of the enclosing record means the field is absent, whatever tag the end byte has.
      if (h.type == kVorbStructEnd)
        return false;
      if (h.tag >= tag)
        return h.tag == tag;
      skip(n);
      skipField(h.type);
    }
  } catch (const VorbDecodeException& e) {
    printf("WARN: skipToTag '%d' occur a VorbDecodeException[%s]. \n", tag, e.what());
    return false;
  }
}

void VorbReader::skipField(uint8_t type) {
  switch (type) {
    case kVorbInt8:
      skip(1);
      break;
    case kVorbInt16:
      skip(2);
      break;
    case kVorbInt32:
    case kVorbFloat:
      skip(4);
      break;
    case kVorbInt64:
    case kVorbDouble:
      skip(8);
      break;
    case kVorbString1:
      skip(getBigEndian(*this, 1));
      break;
    case kVorbString4:
      skip(getBigEndian(*this, 4));
      break;
    case kVorbMap: {
      DepthGuard guard(depth_);
      int32_t count = 0;
      read(count, 0, true);
      for (int64_t i = 0; i < 2 * static_cast<int64_t>(count); ++i)
        skipField();
      break;
    }
    case kVorbList: {
      DepthGuard guard(depth_);
      int32_t count = 0;
      read(count, 0, true);
      for (int32_t i = 0; i < count; ++i)
        skipField();
      break;
    }
    case kVorbStructBegin:
      skipToStructEnd();
      break;
    case kVorbStructEnd:
    case kVorbZero:
      break;
    case kVorbSimpleList: {
      DataHead inner;
      inner.readFrom(*this);
      if (inner.type != kVorbInt8)
        fail(kShort, "skipField with invalid type, type value: %d, %d.", type, inner.type);
      int32_t len = 0;
      read(len, 0, true);
      if (len < 0)
        fail(kShort, "buffer overflow when skip, over %u.", static_cast<unsigned>(length()));
      skip(static_cast<size_t>(len));
      break;
    }
    default:
      fail(kShort, "skipField with invalid type, type value:%d.", type);
  }
}

void VorbReader::skipField() {
  DataHead h;
  h.readFrom(*this);
  skipField(h.type);
}

void VorbReader::skipToStructEnd() {
  DepthGuard guard(depth_);
  for (;;) {
    DataHead h;
    h.readFrom(*this);
    skipField(h.type);
    if (h.type == kVorbStructEnd)
      break;
  }
}

bool VorbReader::requireOrAbsent(uint8_t tag, bool required, const char* missingFormat) {
  if (skipToTag(tag))
    return true;
  if (required)
    fail(kShort, missingFormat, tag);
  return false;
}

int64_t VorbReader::readIntegral(uint8_t tag,
                                 bool required,
                                 uint8_t widest,
                                 const char* kind,
                                 bool& found) {
  found = requireOrAbsent(tag, required,
                          widest == kVorbInt8 ? "require field not exist, tag: %d."
                                              : "require field not exist, tag: %d");
  if (!found)
    return 0;
  DataHead h;
  h.readFrom(*this);
  if (h.type == kVorbZero)
    return 0;
  if (h.type > widest)
    fail(kShort, "read '%s' type mismatch, tag: %d, get type: %d.", kind, tag, h.type);
  switch (h.type) {
    case kVorbInt8:
      return static_cast<int8_t>(getBigEndian(*this, 1));
    case kVorbInt16:
      return static_cast<int16_t>(getBigEndian(*this, 2));
    case kVorbInt32:
      return static_cast<int32_t>(getBigEndian(*this, 4));
    default:
      return static_cast<int64_t>(getBigEndian(*this, 8));
  }
}

void VorbReader::read(bool& v, uint8_t tag, bool required) {
  int8_t b = v ? 1 : 0;
  read(b, tag, required);
  v = b != 0;
}

void VorbReader::read(int8_t& v, uint8_t tag, bool required) {
  bool found = false;
  int64_t r = readIntegral(tag, required, kVorbInt8, "Char", found);
  if (found)
    v = static_cast<int8_t>(r);
}

void VorbReader::read(int16_t& v, uint8_t tag, bool required) {
  bool found = false;
  int64_t r = readIntegral(tag, required, kVorbInt16, "Short", found);
  if (found)
    v = static_cast<int16_t>(r);
}

void VorbReader::read(int32_t& v, uint8_t tag, bool required) {
  bool found = false;
  int64_t r = readIntegral(tag, required, kVorbInt32, "Int32", found);
  if (found)
    v = static_cast<int32_t>(r);
}

void VorbReader::read(int64_t& v, uint8_t tag, bool required) {
  bool found = false;
  int64_t r = readIntegral(tag, required, kVorbInt64, "Int64", found);
  if (found)
    v = r;
}

void VorbReader::read(std::string& v, uint8_t tag, bool required) {
  if (!requireOrAbsent(tag, required, "require field not exist, tag: %d"))
    return;
  DataHead h;
  h.readFrom(*this);
  uint32_t len = 0;
  if (h.type == kVorbString1) {
    len = static_cast<uint32_t>(getBigEndian(*this, 1));
  } else if (h.type == kVorbString4) {
    len = static_cast<uint32_t>(getBigEndian(*this, 4));
    if (len > kVorbMaxStringSize)
      fail(kLong, "invalid string size, tag: %d, size: %d", tag, static_cast<int>(len));
  } else {
    fail(kShort, "read 'string' type mismatch, tag: %d, get type: %d.", tag, h.type);
  }
  if (len > remaining())
    fail(kShort, "buffer overflow when peekBuf, over %u.", static_cast<unsigned>(length()));
  std::string s(len, '\0');
  readBuf(s.data(), len);
  v = std::move(s);
}

void VorbReader::read(std::vector<char>& v, uint8_t tag, bool required) {
  if (!requireOrAbsent(tag, required, "require field not exist, tag: %d"))
    return;
  DataHead h;
  h.readFrom(*this);
  if (h.type == kVorbSimpleList) {
    DataHead inner;
    inner.readFrom(*this);
    if (inner.type != kVorbInt8)
      fail(kLong, "type mismatch, tag: %d, type: %d, %d", tag, h.type, inner.type);
    int32_t len = 0;
    read(len, 0, true);
    if (len < 0)
      fail(kLong, "invalid size, tag: %d, type: %d, %d, size: %d", tag, h.type, inner.type, len);
    if (static_cast<size_t>(len) > remaining())
      fail(kShort, "buffer overflow when peekBuf, over %u.", static_cast<unsigned>(length()));
    std::vector<char> bytes(static_cast<size_t>(len));
    readBuf(bytes.data(), bytes.size());
    v = std::move(bytes);
  } else if (h.type == kVorbList) {
    int32_t count = 0;
    read(count, 0, true);
    if (count < 0)
      fail(kLong, "invalid size, tag: %d, type: %d, size: %d", tag, h.type, count);
    std::vector<char> bytes;
    bytes.reserve(std::min<size_t>(static_cast<size_t>(count), remaining()));
    for (int32_t i = 0; i < count; ++i) {
      int8_t b = 0;
      read(b, 0, true);
      bytes.push_back(static_cast<char>(b));
    }
    v = std::move(bytes);
  } else {
    fail(kLong, "type mismatch, tag: %d, type: %d", tag, h.type);
  }
}

void VorbReader::read(VorbStructBase& v, uint8_t tag, bool required) {
  if (!requireOrAbsent(tag, required, "require field not exist, tag: %d"))
    return;
  DataHead h;
  h.readFrom(*this);
  if (h.type != kVorbStructBegin)
    fail(kShort, "read 'struct' type mismatch, tag: %d, get type: %d.", tag, h.type);
  DepthGuard guard(depth_);
  v.readFrom(*this);
  skipToStructEnd();
}

bool VorbReader::beginList(uint8_t tag, bool required, int32_t& count) {
  if (!requireOrAbsent(tag, required, "require field not exist, tag: %d"))
    return false;
  DataHead h;
  h.readFrom(*this);
  if (h.type != kVorbList)
    fail(kShort, "read 'vector' type mismatch, tag: %d, get type: %d.", tag, h.type);
  read(count, 0, true);
  if (count < 0)
    fail(kLong, "invalid size, tag: %d, type: %d, size: %d", tag, h.type, count);
  return true;
}

bool VorbReader::beginMap(uint8_t tag, bool required, int32_t& count) {
  if (!requireOrAbsent(tag, required, "require field not exist, tag: %d"))
    return false;
  DataHead h;
  h.readFrom(*this);
  if (h.type != kVorbMap)
    fail(kShort, "read 'map' type mismatch, tag: %d, get type: %d.", tag, h.type);
  read(count, 0, true);
  if (count < 0)
    fail(kLong, "invalid map, tag: %d, size: %d", tag, count);
  return true;
}

}  // namespace analyticsquil
