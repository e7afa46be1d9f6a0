// Feeds untrusted bytes to the message parsers: whole messages with nested objects, arrays,
// text-carried objects and key=value rows, the row and text-carried kinds on their own, and
// the log masking of the same bytes. Later message classes join the list below.
#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "dkw/message/message_def.h"
#include "dkw/message/special_fields.h"
#include "dkw/util/log_mask.h"

namespace {

using namespace lumora::message;

class Extra : public ComplexStrField {
 public:
  Extra() { Initlize(); }
  DKW_FIELD(std::string, model, true)
  DKW_FIELD(int32_t, cores, false)
  DKW_FIELD(double, ratio, false)
};

class Row : public DcField {
 public:
  Row() { Initlize(); }
  DKW_FIELD(int32_t, api_key, true)
  DKW_FIELD(int64_t, tm, true)
  DKW_FIELD(uint32_t, relation_id, false)
  DKW_FIELD(uint64_t, big, false)
  DKW_FIELD(float, f, false)
  DKW_FIELD(std::string, extra_one, false)
};

class Member : public ComplexField {
 public:
  Member() { Initlize(); }
  DKW_FIELD(std::string, dkwuid, true)
  DKW_FIELD(int32_t, role, false)
  DKW_FIELD(Extra, extra, false)
};

class Data : public ComplexField {
 public:
  Data() { Initlize(); }
  DKW_FIELD(ComplexArrayFiled<Member>, member_list, true)
  DKW_FIELD(ArrayFiled<uint8_t>, secretkey, false)
  DKW_FIELD(ArrayFiled<std::string>, names, false)
  DKW_FIELD(Json::Value, raw, false)
  DKW_FIELD(Row, row, false)
};

class Reply : public Message {
 public:
  Reply() { Initlize(); }
  DKW_FIELD(int32_t, ret, true)
  DKW_FIELD(uint32_t, seq, false)
  DKW_FIELD(int32_t, cmd, false)
  DKW_FIELD(Data, data, false)
  DKW_FIELD(Extra, ability, false)
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  Reply reply;
  if (reply.Deserialize(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size), error)) {
    std::string out;
    reply.Serialize(out, error);
    std::string verify;
    reply.VerifyMessage(verify);
  }
  Extra extra;
  extra.Deserialize(Json::Value(text), error);
  Row row;
  if (row.Deserialize(Json::Value(text), error)) {
    Json::Value written;
    row.Serialize(written, error);
  }
  ArrayFiled<uint8_t> bytes;
  Json::Value parsed;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  try {
    if (reader->parse(text.data(), text.data() + text.size(), &parsed, nullptr))
      bytes.Deserialize(parsed, error);
  } catch (const std::exception&) {
  }
  lumora::platform::MaskForLog(text);
  return 0;
}
