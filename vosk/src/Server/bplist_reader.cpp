#include "vosk/src/Server/bplist_reader.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace vosk::plist {
namespace {

constexpr int kMaxDepth = 32;
// Shared references can make a tree far larger than its bytes: a bound on the nodes built.
constexpr std::size_t kMaxNodes = 100000;
constexpr std::size_t kTrailer = 32;

class Reader {
 public:
  explicit Reader(const std::string& d)
      : d_(reinterpret_cast<const std::uint8_t*>(d.data())), n_(d.size()) {}

  plist_t read() {
    if (n_ < 8 + kTrailer || std::memcmp(d_, "bplist00", 8) != 0)
      return nullptr;
    const std::uint8_t* t = d_ + n_ - kTrailer;
    offsetSize_ = t[6];
    refSize_ = t[7];
    std::uint64_t count = be(t + 8, 8), top = be(t + 16, 8), table = be(t + 24, 8);
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8)
      return nullptr;
    const std::uint64_t tableEnd = n_ - kTrailer;
    if (count == 0 || top >= count || table < 8 || table > tableEnd ||
        count > (tableEnd - table) / offsetSize_)
      return nullptr;
    count_ = count;
    table_ = table;
    visiting_.assign(count, false);
    return object(top, 0);
  }

 private:
  static std::uint64_t be(const std::uint8_t* p, std::size_t size) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < size; ++i)
      v = (v << 8) | p[i];
    return v;
  }

  // The offset of object `ref`, or 0 when it points outside the object area.
  std::uint64_t offsetOf(std::uint64_t ref) const {
    const std::uint64_t off = be(d_ + table_ + ref * offsetSize_, offsetSize_);
    return off >= 8 && off < table_ ? off : 0;
  }

  bool has(std::uint64_t pos, std::uint64_t len) const {
    return pos <= table_ && len <= table_ - pos;
  }

  // Reads a count that follows a marker whose low nibble is 0xF.
  bool length(std::uint64_t& pos, std::uint64_t nibble, std::uint64_t& out) const {
    if (nibble != 0xF) {
      out = nibble;
      return true;
    }
    if (!has(pos, 1) || (d_[pos] & 0xF0) != 0x10)
      return false;
    const std::uint64_t size = std::uint64_t{1} << (d_[pos] & 0x0F);
    if (size > 8 || !has(pos + 1, size))
      return false;
    out = be(d_ + pos + 1, size);
    pos += 1 + size;
    return true;
  }

  plist_t object(std::uint64_t ref, int depth) {
    if (ref >= count_ || depth > kMaxDepth || visiting_[ref] || built_ >= kMaxNodes)
      return nullptr;
    ++built_;
    std::uint64_t pos = offsetOf(ref);
    if (!pos)
      return nullptr;
    const std::uint8_t marker = d_[pos++];
    const std::uint64_t nibble = marker & 0x0F;
    switch (marker >> 4) {
      case 0x0:
        if (marker == 0x08 || marker == 0x09)
          return plist_new_bool(marker == 0x09);
        return nullptr;  // null and fill bytes have no node of their own here
      case 0x1: {
        const std::uint64_t size = std::uint64_t{1} << nibble;
        if (size > 16 || !has(pos, size))
          return nullptr;
        // A 16-byte integer keeps its low 64 bits.
        return plist_new_uint(be(d_ + pos + (size == 16 ? 8 : 0), size == 16 ? 8 : size));
      }
      case 0x2: {
        if (nibble != 2 && nibble != 3)
          return nullptr;
        const std::uint64_t size = std::uint64_t{1} << nibble;
        if (!has(pos, size))
          return nullptr;
        const std::uint64_t bits = be(d_ + pos, size);
        double v;
        if (size == 4) {
          float f;
          const std::uint32_t b32 = static_cast<std::uint32_t>(bits);
          std::memcpy(&f, &b32, 4);
          v = f;
        } else {
          std::memcpy(&v, &bits, 8);
        }
        return plist_new_real(v);
      }
      case 0x3: {
        if (marker != 0x33 || !has(pos, 8))
          return nullptr;
        const std::uint64_t bits = be(d_ + pos, 8);
        double v;
        std::memcpy(&v, &bits, 8);
        if (!(v > -4e9 && v < 4e9))
          return nullptr;
        return plist_new_real(v);  // kept as seconds; nothing reads dates
      }
      case 0x4:
      case 0x5:
      case 0x6: {
        std::uint64_t len = 0;
        if (!length(pos, nibble, len))
          return nullptr;
        const std::uint64_t unit = (marker >> 4) == 0x6 ? 2 : 1;
        if (len > table_ / unit || !has(pos, len * unit))
          return nullptr;
        const char* p = reinterpret_cast<const char*>(d_ + pos);
        if ((marker >> 4) == 0x4)
          return plist_new_data(p, len);
        std::string s = unit == 1 ? std::string(p, len) : utf8(d_ + pos, len);
        if (s.find('\0') != std::string::npos)
          return nullptr;
        return plist_new_string(s.c_str());
      }
      case 0x8: {
        const std::uint64_t size = nibble + 1;
        if (!has(pos, size))
          return nullptr;
        return plist_new_uid(be(d_ + pos, size));
      }
      case 0xA:
      case 0xD: {
        std::uint64_t len = 0;
        if (!length(pos, nibble, len))
          return nullptr;
        const bool dict = (marker >> 4) == 0xD;
        const std::uint64_t refs = dict ? 2 * len : len;
        if (len > count_ || !has(pos, refs * refSize_))
          return nullptr;
        visiting_[ref] = true;
        plist_t node = dict ? plist_new_dict() : plist_new_array();
        bool ok = true;
        for (std::uint64_t i = 0; i < len && ok; ++i) {
          if (dict) {
            plist_t key = object(be(d_ + pos + i * refSize_, refSize_), depth + 1);
            ok = key && plist_get_node_type(key) == PLIST_STRING;
            plist_t value =
                ok ? object(be(d_ + pos + (len + i) * refSize_, refSize_), depth + 1) : nullptr;
            ok = ok && value;
            if (ok) {
              std::uint64_t klen = 0;
              const char* k = plist_get_string_ptr(key, &klen);
              plist_dict_set_item(node, k ? k : "", value);
            } else if (value) {
              plist_free(value);
            }
            if (key)
              plist_free(key);
          } else {
            plist_t item = object(be(d_ + pos + i * refSize_, refSize_), depth + 1);
            ok = item != nullptr;
            if (ok)
              plist_array_append_item(node, item);
          }
        }
        visiting_[ref] = false;
        if (!ok) {
          plist_free(node);
          return nullptr;
        }
        return node;
      }
      default:
        return nullptr;
    }
  }

  static std::string utf8(const std::uint8_t* p, std::uint64_t units) {
    std::string out;
    for (std::uint64_t i = 0; i < units; ++i) {
      std::uint32_t c = (std::uint32_t{p[2 * i]} << 8) | p[2 * i + 1];
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
        const std::uint32_t lo = (std::uint32_t{p[2 * i + 2]} << 8) | p[2 * i + 3];
        if (lo >= 0xDC00 && lo < 0xE000) {
          c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
          ++i;
        } else {
          c = 0xFFFD;
        }
      } else if (c >= 0xD800 && c < 0xE000) {
        c = 0xFFFD;
      }
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return out;
  }

  const std::uint8_t* d_;
  std::size_t n_;
  std::size_t offsetSize_ = 0, refSize_ = 0;
  std::uint64_t count_ = 0, table_ = 0;
  std::vector<bool> visiting_;
  std::size_t built_ = 0;
};

}  // namespace

plist_t readBinary(const std::string& data) {
  return Reader(data).read();
}

}  // namespace vosk::plist
