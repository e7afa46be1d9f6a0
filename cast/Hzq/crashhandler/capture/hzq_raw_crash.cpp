#include "capture/hzq_raw_crash.h"

#include <cstring>

namespace hzq::raw {

size_t collectionSize(const Header& h) {
  return sizeof(Header) + size_t{h.threadCount} * sizeof(Thread) +
         size_t{h.moduleCount} * sizeof(Module) + h.stateSize;
}

size_t maxCollectionSize() {
  Header h{};
  h.threadCount = kMaxThreads;
  h.moduleCount = kMaxModules;
  h.stateSize = kStateSize;
  return collectionSize(h);
}

std::optional<Collection> decodeCollection(const char* data, size_t size) {
  if (!data || size < sizeof(Header))
    return std::nullopt;
  Collection c;
  std::memcpy(&c.header, data, sizeof(Header));
  const Header& h = c.header;
  if (h.magic != kMagic || h.version != kVersion || h.threadCount > kMaxThreads ||
      h.moduleCount > kMaxModules || h.stateSize > kStateSize || h.expFrameCount > kMaxFrames ||
      h.sdkFrameCount > 64 || collectionSize(h) != size)
    return std::nullopt;
  // Texts end inside their fields whatever the bytes hold.
  c.header.expType[sizeof(h.expType) - 1] = 0;
  c.header.expReason[sizeof(h.expReason) - 1] = 0;
  for (auto& e : c.header.events)
    e[sizeof(e) - 1] = 0;
  const char* p = data + sizeof(Header);
  c.threads.resize(h.threadCount);
  if (h.threadCount)
    std::memcpy(c.threads.data(), p, h.threadCount * sizeof(Thread));
  p += h.threadCount * sizeof(Thread);
  for (auto& t : c.threads) {
    t.name[sizeof(t.name) - 1] = 0;
    if (t.frameCount > kMaxFrames)
      t.frameCount = kMaxFrames;
  }
  c.modules.resize(h.moduleCount);
  if (h.moduleCount)
    std::memcpy(c.modules.data(), p, h.moduleCount * sizeof(Module));
  p += h.moduleCount * sizeof(Module);
  for (auto& m : c.modules) {
    m.path[sizeof(m.path) - 1] = 0;
    m.buildId[sizeof(m.buildId) - 1] = 0;
  }
  c.state.assign(p, h.stateSize);
  return c;
}

std::vector<char> encodeCollection(const Collection& c) {
  Header h = c.header;
  h.magic = kMagic;
  h.version = kVersion;
  h.threadCount = static_cast<uint32_t>(c.threads.size());
  h.moduleCount = static_cast<uint32_t>(c.modules.size());
  h.stateSize = static_cast<uint32_t>(c.state.size());
  std::vector<char> out(collectionSize(h));
  char* p = out.data();
  std::memcpy(p, &h, sizeof(h));
  p += sizeof(h);
  if (!c.threads.empty())
    std::memcpy(p, c.threads.data(), c.threads.size() * sizeof(Thread));
  p += c.threads.size() * sizeof(Thread);
  if (!c.modules.empty())
    std::memcpy(p, c.modules.data(), c.modules.size() * sizeof(Module));
  p += c.modules.size() * sizeof(Module);
  if (!c.state.empty())
    std::memcpy(p, c.state.data(), c.state.size());
  return out;
}

std::string encodeState(const std::vector<StateEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    out += e.kind;
    out += '\x1f';
    out += e.key;
    out += '\x1f';
    out += e.value;
    out += '\x1e';
  }
  return out;
}

std::vector<StateEntry> decodeState(const std::string& text) {
  std::vector<StateEntry> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\x1e', pos);
    if (end == std::string::npos)
      break;  // a cut last entry is dropped
    std::string item = text.substr(pos, end - pos);
    pos = end + 1;
    size_t a = item.find('\x1f');
    size_t b = a == std::string::npos ? a : item.find('\x1f', a + 1);
    if (a != 1 || b == std::string::npos)
      continue;
    out.push_back({item[0], item.substr(2, b - 2), item.substr(b + 1)});
  }
  return out;
}

}  // namespace hzq::raw
