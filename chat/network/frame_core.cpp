#include "network/frame_core.h"

#include <zlib.h>

#include "network/tea_crypt.h"

namespace frame {

void appendVarint(std::string& out, std::uint32_t value) {
  while (value >= 0x80) {
    out.push_back(char((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(char(value));
}

std::string gzip(std::string_view data) {
  z_stream zs{};
  // 15 + 16: a gzip wrapper rather than zlib's.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return {};
  std::string out;
  out.resize(deflateBound(&zs, uLong(data.size())) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = uInt(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = uInt(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return rc == Z_STREAM_END ? out : std::string();
}

bool gunzip(std::string_view data, std::string& out, std::size_t limit) {
  out.clear();
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK)
    return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = uInt(data.size());
  char chunk[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END)
      break;
    const std::size_t produced = sizeof chunk - zs.avail_out;
    if (out.size() + produced > limit) {
      rc = Z_MEM_ERROR;
      break;
    }
    out.append(chunk, produced);
    // No progress with input left means a truncated member.
    if (rc == Z_OK && produced == 0 && zs.avail_in == 0) {
      rc = Z_DATA_ERROR;
      break;
    }
  }
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) {
    out.clear();
    return false;
  }
  return true;
}

std::string encodeFrame(const zorvi::im::ProtoMessage& message) {
  const std::string plain = message.SerializeAsString();
  zorvi::im::ProtoHeader header;
  if (plain.size() <= kTeaLimit) {
    header.set_options(kOptionTea);
    header.set_message(TeaDecrpyt().teaEncrypt(plain));
  } else {
    header.set_options(kOptionGzip);
    header.set_message(gzip(plain));
  }
  const std::string body = header.SerializeAsString();
  std::string out;
  out.reserve(body.size() + 5);
  appendVarint(out, std::uint32_t(body.size()));
  out += body;
  return out;
}

Unwrap unwrapHeader(const zorvi::im::ProtoHeader& header,
                    zorvi::im::ProtoMessage& out,
                    std::string* error) {
  const auto fail = [error](const char* text) {
    if (error)
      *error = text;
    return Unwrap::error;
  };
  out.Clear();
  if (!header.has_options()) {
    if (!header.has_message())
      return Unwrap::dropped;
    if (!out.ParseFromString(header.message()))
      return fail("plain payload is not a ProtoMessage");
    return Unwrap::ok;
  }
  switch (header.options()) {
    case kOptionPlain:
      if (!out.ParseFromString(header.message()))
        return fail("plain payload is not a ProtoMessage");
      return Unwrap::ok;
    case kOptionGzip: {
      std::string plain;
      if (!gunzip(header.message(), plain))
        return fail("gzip payload does not inflate");
      if (!out.ParseFromString(plain))
        return fail("gzip payload is not a ProtoMessage");
      return Unwrap::ok;
    }
    case kOptionTea:
      if (!out.ParseFromString(TeaDecrpyt().teaDecrypt(header.message())))
        return fail("TEA payload is not a ProtoMessage");
      return Unwrap::ok;
    default:
      return Unwrap::dropped;
  }
}

void FrameReader::clear() {
  buffer_.clear();
  pos_ = 0;
  headerSize_ = 0;
}

void FrameReader::compact() {
  // Releasing the consumed bytes once they are at least half the buffer keeps
  // the copying linear however the stream is cut into chunks.
  if (pos_ > 0 && pos_ * 2 >= buffer_.size()) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
}

void FrameReader::feed(std::string_view chunk, Result& out, FrameTracer* tracer) {
  if (chunk.empty())
    return;
  if (broken_) {
    out.errors.push_back({FrameError::Kind::unreadable,
                          "stream unreadable after a broken length prefix; bytes discarded"});
    return;
  }
  buffer_.append(chunk);
  if (tracer)
    tracer->bufferLength(buffer_.size());
  for (;;) {
    if (tracer)
      tracer->headerSize(headerSize_);
    if (headerSize_ > 0) {
      if (buffer_.size() - pos_ < headerSize_)
        break;
      if (tracer)
        tracer->frameAt(headerSize_, pos_, buffer_.size());
      zorvi::im::ProtoHeader header;
      if (!header.ParseFromArray(buffer_.data() + pos_, int(headerSize_))) {
        out.errors.push_back(
            {FrameError::Kind::badHeader,
             "frame of " + std::to_string(headerSize_) + " bytes is not a ProtoHeader; skipped"});
      } else {
        zorvi::im::ProtoMessage message;
        std::string why;
        switch (unwrapHeader(header, message, &why)) {
          case Unwrap::ok:
            out.messages.push_back(std::move(message));
            break;
          case Unwrap::dropped:
            break;
          case Unwrap::error:
            out.errors.push_back({FrameError::Kind::badPayload, why + "; frame skipped"});
            break;
        }
      }
      pos_ += headerSize_;
      headerSize_ = 0;
    }
    if (pos_ == buffer_.size()) {
      clear();
      return;
    }
    const std::size_t unread = buffer_.size() - pos_;
    const std::size_t look = unread < kMaxPrefixBytes ? unread : kMaxPrefixBytes;
    std::size_t ends = 0;  // length of the prefix, 0 while it has not ended
    for (std::size_t n = 1; n <= look; ++n) {
      if ((std::uint8_t(buffer_[pos_ + n - 1]) & 0x80) == 0)
        ends = n;
      if (tracer)
        tracer->varintCount(ends);
      if (ends)
        break;
    }
    if (!ends) {
      if (look == kMaxPrefixBytes) {
        broken_ = true;
        clear();
        out.errors.push_back({FrameError::Kind::badPrefix,
                              "length prefix does not end within 10 bytes; stream unreadable"});
        return;
      }
      break;  // the rest of the prefix comes with a later chunk
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < ends; ++i)
      value |= std::uint64_t(std::uint8_t(buffer_[pos_ + i]) & 0x7F) << (7 * i);
    if (value > kMaxFrameSize) {
      broken_ = true;
      clear();
      out.errors.push_back({FrameError::Kind::tooLarge, "frame length " + std::to_string(value) +
                                                            " above the limit; stream unreadable"});
      return;
    }
    headerSize_ = std::size_t(value);
    pos_ += ends;
  }
  compact();
}

}  // namespace frame
