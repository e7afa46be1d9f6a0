// Cuts the ProtoMessages out of the IM connection's received bytes. One per
// inbound dispatcher, replaced with it on every shutdown of the connection.
#pragma once

#include <QByteArray>

#include <optional>
#include <vector>

#include "network/frame_core.h"

class PBMessageDecoder {
 public:
  struct Parsed {
    // The messages this chunk completed, in stream order.
    std::vector<zorvi::im::ProtoMessage> messages;
    // Frames skipped or a stream that became unreadable: the caller delivers
    // the messages first, then raises these so the connection is replaced.
    std::vector<frame::FrameError> errors;
  };

  Parsed parseMessage(const QByteArray& chunk);
  std::optional<zorvi::im::ProtoMessage> _parserMessageWithHeader(
      const zorvi::im::ProtoHeader& header);
  void _clearParser();

  std::size_t header_size() const { return reader_.header_size(); }
  std::size_t pos() const { return reader_.pos(); }
  std::size_t bufferLength() const { return reader_.buffer().size(); }

 private:
  frame::FrameReader reader_;
};
