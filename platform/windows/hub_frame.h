// Frames of the window hub's socket: a 32-bit big-endian length, then one value
// in the standard method codec.
#pragma once

#include <QByteArray>
#include <QVariant>

#include <optional>

namespace platform::windows {

inline constexpr int kMaxFrame = 1 << 20;

QByteArray encodeFrame(const QVariant& value);
// Takes one whole frame off the front of `buffer`. nullopt while it is not
// complete; throws std::runtime_error for a frame that is too long or does not
// decode.
std::optional<QVariant> takeFrame(QByteArray& buffer);

}  // namespace platform::windows
