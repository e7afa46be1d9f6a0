// The IM frame format without Qt: a varint length prefix, then a ProtoHeader
// whose `message` holds one ProtoMessage, TEA-enciphered (options 5, up to 200
// bytes), gzip-compressed (options 1) or plain (0 or absent). The Qt classes
// PBMessageEnCoder and PBMessageDecoder add their log lines around this core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "network/message.pb.h"

namespace frame {

// Largest header a peer may announce; a larger prefix is an error, not an allocation.
inline constexpr std::size_t kMaxFrameSize = 16u * 1024u * 1024u;
// Largest ProtoMessage sent TEA-enciphered; anything longer goes gzip-compressed.
inline constexpr std::size_t kTeaLimit = 200;
// Longest length prefix the reader accepts.
inline constexpr std::size_t kMaxPrefixBytes = 10;

inline constexpr int kOptionPlain = 0;
inline constexpr int kOptionGzip = 1;
inline constexpr int kOptionTea = 5;

void appendVarint(std::string& out, std::uint32_t value);

// gzip (RFC 1952) member of `data`.
std::string gzip(std::string_view data);
// The inflated bytes of a gzip member; false when it is not valid gzip or would
// inflate beyond `limit` bytes.
bool gunzip(std::string_view data, std::string& out, std::size_t limit = kMaxFrameSize);

// The frame for a ProtoMessage: prefix + header (options 5 or 1 + message).
std::string encodeFrame(const zorvi::im::ProtoMessage& message);

enum class Unwrap { ok, dropped, error };
// The ProtoMessage inside a header. `dropped`: options other than absent/0/1/5,
// or neither options nor message. `error`: the payload does not unwrap or parse.
Unwrap unwrapHeader(const zorvi::im::ProtoHeader& header,
                    zorvi::im::ProtoMessage& out,
                    std::string* error = nullptr);

struct FrameError {
  enum class Kind {
    badHeader,   // the header bytes are not a ProtoHeader (frame skipped)
    badPayload,  // the payload does not unwrap or parse (frame skipped)
    badPrefix,   // a length prefix longer than 10 bytes (stream unreadable)
    tooLarge,    // a length above kMaxFrameSize (stream unreadable)
    unreadable,  // bytes after the stream became unreadable (discarded)
  };
  Kind kind;
  std::string text;
};

// Receives the reader's progress, for the log lines of its Qt wrapper.
class FrameTracer {
 public:
  virtual ~FrameTracer() = default;
  virtual void bufferLength(std::size_t length) = 0;
  virtual void headerSize(std::size_t headerSize) = 0;
  virtual void frameAt(std::size_t headerSize, std::size_t pos, std::size_t bufferLength) = 0;
  virtual void varintCount(std::size_t n) = 0;
};

// Cuts frames out of the received byte stream. A frame that does not unwrap or
// parse is skipped (its length is known) and reported; the frames around it are
// delivered. A broken length prefix makes the rest of the stream unreadable:
// the reader reports it and keeps no further bytes, and the caller replaces the
// connection (and with it this reader).
class FrameReader {
 public:
  struct Result {
    std::vector<zorvi::im::ProtoMessage> messages;
    std::vector<FrameError> errors;
  };

  // Appends the chunk and moves every frame it completes into `out`, in order.
  void feed(std::string_view chunk, Result& out, FrameTracer* tracer = nullptr);
  // Drops every buffered byte and expects a length prefix next.
  void clear();

  std::size_t header_size() const { return headerSize_; }
  std::size_t pos() const { return pos_; }
  // Received bytes not yet released (consumed bytes may lead them until compacted).
  const std::string& buffer() const { return buffer_; }
  bool broken() const { return broken_; }

 private:
  void compact();

  std::string buffer_;
  std::size_t pos_ = 0;
  std::size_t headerSize_ = 0;
  bool broken_ = false;
};

}  // namespace frame
