#include "network/pb_message_decoder.h"

#include <QString>

#include <stdexcept>

#include "utils/log.h"

namespace {

class LogTracer final : public frame::FrameTracer {
 public:
  explicit LogTracer(bool finest) : finest_(finest) {}
  void bufferLength(std::size_t length) override {
    length_ = length;
    Log::d(QStringLiteral("parseMessage 本地解析数据的长度  bufferLength:") +
           QString::number(length));
  }
  void headerSize(std::size_t headerSize) override {
    Log::d(QStringLiteral("parseMessage 当前 header_size:") + QString::number(headerSize));
  }
  void frameAt(std::size_t headerSize, std::size_t pos, std::size_t) override {
    // The length logged is the one of the chunk's start, as the first line says.
    Log::d(QStringLiteral("parseMessage header_size:") + QString::number(headerSize) +
           QStringLiteral(", pos: ") + QString::number(pos) + QStringLiteral(", bufferLen:") +
           QString::number(length_));
  }
  void varintCount(std::size_t n) override {
    if (finest_)
      Log::f(QStringLiteral("varintCout:") + QString::number(n));
  }

 private:
  bool finest_;
  std::size_t length_ = 0;
};

}  // namespace

PBMessageDecoder::Parsed PBMessageDecoder::parseMessage(const QByteArray& chunk) {
  frame::FrameReader::Result result;
  const int level = Log::level().value;
  const std::string_view bytes(chunk.constData(), std::size_t(chunk.size()));
  if (level <= LogLevels::INFO.value) {
    LogTracer tracer(level <= LogLevels::FINEST.value);
    reader_.feed(bytes, result, &tracer);
  } else {
    // Formatting the lines costs more than cutting the frames: skip it when nobody reads them.
    reader_.feed(bytes, result, nullptr);
  }
  return Parsed{std::move(result.messages), std::move(result.errors)};
}

std::optional<zorvi::im::ProtoMessage> PBMessageDecoder::_parserMessageWithHeader(
    const zorvi::im::ProtoHeader& header) {
  zorvi::im::ProtoMessage message;
  std::string why;
  switch (frame::unwrapHeader(header, message, &why)) {
    case frame::Unwrap::ok:
      return message;
    case frame::Unwrap::dropped:
      return std::nullopt;
    case frame::Unwrap::error:
      break;
  }
  throw std::runtime_error(why);
}

void PBMessageDecoder::_clearParser() {
  reader_.clear();
}
