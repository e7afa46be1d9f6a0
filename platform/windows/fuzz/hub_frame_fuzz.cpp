// Feeds arbitrary bytes to the standard method codec (a value, a method call,
// a reply envelope) and to the window hub's frame reader, in pieces whose size
// the first byte picks. A value that decodes must encode, and decode again to
// the same encoding; the reader never keeps more than it was given.
#include "platform/channel/codec.h"
#include "platform/windows/hub_frame.h"

#include <QByteArray>
#include <QVariant>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace {

void hubFuzzCodec(const QByteArray& bytes) {
  namespace codec = platform::channel::codec;
  QVariant value;
  try {
    value = codec::decode(bytes);
  } catch (const platform::channel::CodecError&) {
    return;
  }
  // Outside the catch: a decoded value the codec cannot encode is a fault.
  const QByteArray once = codec::encode(value);
  const QByteArray twice = codec::encode(codec::decode(once));
  if (once != twice)
    __builtin_trap();
}

void hubFuzzEnvelopes(const QByteArray& bytes) {
  namespace codec = platform::channel::codec;
  try {
    const platform::channel::MethodCall call = codec::decodeMethodCall(bytes);
    (void)codec::encodeMethodCall(call);
  } catch (const platform::channel::CodecError&) {
  }
  try {
    (void)codec::decodeEnvelope(bytes);
  } catch (const platform::channel::CodecError&) {
  }
}

void hubFuzzFrames(const std::uint8_t* data, std::size_t size) {
  const std::size_t step = std::size_t(data[0] % 32) + 1;
  QByteArray buffer;
  std::size_t fed = 0;
  for (std::size_t at = 1; at < size; at += step) {
    const std::size_t n = std::min(step, size - at);
    buffer.append(reinterpret_cast<const char*>(data + at), qsizetype(n));
    fed += n;
    try {
      while (platform::windows::takeFrame(buffer)) {
      }
    } catch (const std::runtime_error&) {
      return;  // the connection would be dropped here
    }
    if (std::size_t(buffer.size()) > fed)
      __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  hubFuzzCodec(bytes);
  hubFuzzEnvelopes(bytes);
  hubFuzzFrames(data, size);
  return 0;
}
