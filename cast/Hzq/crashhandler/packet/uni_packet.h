// Packets of the crash-report exchange: a 4-byte length, the header record naming service and
// function, and in its buffer an attribute store of encoded records.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "codec/vorb_stream.h"

namespace analyticsquil {

struct RequestPacket {
  int16_t version = 0;
  int8_t packetType = 0;
  int32_t messageType = 0;
  int32_t requestId = 0;
  std::string servantName;
  std::string funcName;
  std::vector<char> buffer;
  int32_t timeout = 0;
  std::map<std::string, std::string> context;
  std::map<std::string, std::string> status;

  // Bare fields, tags 1 to 10, with no record begin or end around them.
  void writeTo(VorbOutputStream<BufferWriter>& os) const;
  void readFrom(VorbInputStream<BufferReader>& is);
};

}  // namespace analyticsquil

namespace analyticspex {

extern const char* const STATUS_RESULT_CODE;
extern const char* const STATUS_RESULT_DESC;

class UniAttribute {
 public:
  void put(const std::string& name, const analyticsquil::VorbStructBase& record);
  // Decodes the record stored under the name; throws std::runtime_error (or the codec's error)
  // when it is absent, stored under another type, or malformed.
  void get(const std::string& name, analyticsquil::VorbStructBase& record);

  std::map<std::string, std::map<std::string, std::vector<char>>> data;

 protected:
  analyticsquil::VorbWriter os_;
  analyticsquil::VorbReader is_;
};

class UniPacket : public analyticsquil::RequestPacket, public UniAttribute {
 public:
  UniPacket() { version = 2; }
  // Replaces the content of out with the packet bytes; throws before touching out on failure.
  void encode(std::string& out);
  void decode(const char* bytes, size_t length);
  void doEncode(analyticsquil::VorbWriter& os);
};

}  // namespace analyticspex
