#include "platform/windows/hub_frame.h"

#include "platform/channel/codec.h"

#include <QtEndian>

#include <stdexcept>

namespace platform::windows {

QByteArray encodeFrame(const QVariant& value) {
  const QByteArray body = platform::channel::codec::encode(value);
  QByteArray out(4, '\0');
  qToBigEndian<quint32>(static_cast<quint32>(body.size()), out.data());
  return out + body;
}

std::optional<QVariant> takeFrame(QByteArray& buffer) {
  if (buffer.size() < 4)
    return std::nullopt;
  const quint32 length = qFromBigEndian<quint32>(buffer.constData());
  if (length > static_cast<quint32>(kMaxFrame))
    throw std::runtime_error("window hub frame too long");
  if (buffer.size() < 4 + static_cast<qsizetype>(length))
    return std::nullopt;
  const QByteArray body = buffer.mid(4, length);
  buffer.remove(0, 4 + length);
  try {
    return platform::channel::codec::decode(body);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("window hub frame does not decode: ") + e.what());
  }
}

}  // namespace platform::windows
