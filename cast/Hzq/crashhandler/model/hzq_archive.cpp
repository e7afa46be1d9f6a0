#include "model/hzq_archive.h"

#include "util/hzq_log.h"

void HzqArchiver::encodeObject(const char* key, const HzqLocalObject* object) {
  if (object)
    encode(key, archiveOf(*object));
}

std::vector<char> HzqArchiver::archiveOf(const HzqLocalObject& object) {
  HzqArchiver nested;
  object.encodeWithCoder(nested);
  return nested.finish();
}

std::vector<char> HzqArchiver::finish() const {
  analyticsquil::VorbWriter w;
  w.write(entries_, 0);
  return w.getByteBuffer();
}

HzqUnarchiver::HzqUnarchiver(const std::vector<char>& bytes) {
  analyticsquil::VorbReader r;
  r.setBuffer(bytes);
  r.read(entries_, 0, true);
}

std::vector<char> HzqLocalObject::encodeData() {
  HzqArchiver coder;
  encodeWithCoder(coder);
  std::vector<char> bytes = coder.finish();
  encLen = static_cast<int64_t>(bytes.size());
  return bytes;
}

bool HzqLocalObject::setEncodeData(const std::vector<char>& bytes) {
  if (bytes.empty()) {
    hzq::logWarn("data is nil, can not instance %s", className());
    return false;
  }
  encLen = static_cast<int64_t>(bytes.size());
  try {
    HzqUnarchiver coder(bytes);
    clone()->initWithCoder(coder);
    initWithCoder(coder);
    return true;
  } catch (const analyticsquil::VorbDecodeException& e) {
    hzq::logError("got VorbDecodeException %s in HzqPersistObject setEncodeData for %s", e.what(),
                  className());
    return false;
  }
}

void HzqLocalObject::encodeWithCoder(HzqArchiver& coder) const {
  coder.encode("md5", md5);
  coder.encode("time", time);
  coder.encode("dcount", dcount);
  coder.encode("encLen", encLen);
}

void HzqLocalObject::initWithCoder(const HzqUnarchiver& coder) {
  coder.decode("md5", md5);
  coder.decode("time", time);
  coder.decode("dcount", dcount);
  coder.decode("encLen", encLen);
}

bool isValidUtf8(const std::string& s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n)
      return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80)
        return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

std::optional<std::string> utf8Text(const std::string& s) {
  if (!isValidUtf8(s))
    return std::nullopt;
  return s;
}
