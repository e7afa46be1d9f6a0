// Feeds untrusted bytes to the message parsers: whole messages with nested objects, arrays,
// text-carried objects and key=value rows, the row and text-carried kinds on their own, and
// the log masking of the same bytes. Then the servers' real replies and pushes: the first byte
// chooses the class, the rest is the frame or body it is read from.
#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/log/logger.h"
#include "dkw/message/account_message.h"
#include "dkw/message/cast_messages.h"
#include "dkw/message/config_center_message.h"
#include "dkw/message/message_def.h"
#include "dkw/message/report_message.h"
#include "dkw/message/room_messages.h"
#include "dkw/message/special_fields.h"
#include "dkw/message/version_messages.h"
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

// A reply read as the HTTP layer reads it (a fresh object per body), then written and read
// back; a second frame into the same object, as the WebSocket keeps one object per push.
template <typename T>
void ReadServerMessage(const char* bytes, uint32_t size) {
  T message;
  std::string error;
  if (!message.Deserialize(bytes, size, error))
    return;
  std::string verify;
  message.VerifyMessage(verify);
  std::string written;
  if (message.Serialize(written, error)) {
    T again;
    again.Deserialize(written, error);
  }
  message.Deserialize(bytes, size, error);
}

using Reader = void (*)(const char*, uint32_t);

// The order is the corpus's: an entry's first byte is its class's index here.
constexpr Reader kServerMessages[] = {
    &ReadServerMessage<AccountCorpidAuthResp>,
    &ReadServerMessage<AccountLoginResp>,
    &ReadServerMessage<GetConferenceAuthResp>,
    &ReadServerMessage<GetOperaConfResp>,
    &ReadServerMessage<GetUserConfResp>,
    &ReadServerMessage<ConferenceCreateResp>,
    &ReadServerMessage<ConferenceEnterResp>,
    &ReadServerMessage<ConferenceInviteResp>,
    &ReadServerMessage<ConferenceGetPinResp>,
    &ReadServerMessage<ConferenceGetConfInfoResp>,
    &ReadServerMessage<QueryUserStateResp>,
    &ReadServerMessage<ConferenceQueryRecoveryResp>,
    &ReadServerMessage<ConferenceCToCResp>,
    &ReadServerMessage<ConferenceOnUserChangePush>,
    &ReadServerMessage<ConferenceOnUpdateLanInfoPush>,
    &ReadServerMessage<ConferenceOnConfigPush>,
    &ReadServerMessage<ConferenceOnInviteePush>,
    &ReadServerMessage<CastPushMessage>,
    &ReadServerMessage<DkwServerLoginPush>,
    &ReadServerMessage<CheckUpdateRespMessage>,
    &ReadServerMessage<GetCorpTokenRespMessage>,
    &ReadServerMessage<DcReportResp>,
    &ReadServerMessage<ConfigCenterRespMessage>,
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
  if (size > 0) {
    constexpr size_t kCount = sizeof(kServerMessages) / sizeof(kServerMessages[0]);
    kServerMessages[data[0] % kCount](reinterpret_cast<const char*>(data) + 1,
                                      static_cast<uint32_t>(size - 1));
  }
  // The lines a refusal logged are written by the logger's own thread: waiting for it keeps
  // each input's allocations inside the input, so the fuzzer's leak check (run whenever an
  // input's allocations and frees differ) looks at a real leak instead of a line in flight.
  lumora::log::FlushLog();
  return 0;
}
