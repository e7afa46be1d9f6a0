// The envelopes of the two server transports: JSON text frames on the cast WebSocket
// (requests and pushes carry "seq" and "cmd", answers add "ret") and JSON bodies over HTTPS
// (requests carry their address beside the fields, replies carry "ret").
#pragma once

#include <json/value.h>

#include <cstdint>
#include <map>
#include <string>

#include "dkw/message/message_def.h"

namespace lumora::message {

// Command numbers of the cast protocol.
enum WssCommand : int32_t {
  kCmdGetPin = 1,
  kCmdHeartBeat = 3,
  kCmdHeartBeatReply = 4,
  kCmdCreate = 5,
  kCmdEnter = 7,
  kCmdExit = 9,
  kCmdGetConfInfo = 11,
  kCmdInvite = 13,
  kCmdUpdateLanInfo = 19,
  kCmdUpdateAbilityInfo = 23,
  kCmdGetAbilityInfo = 25,
  kCmdQueryRecovery = 31,
  kCmdCToC = 33,
  kCmdQueryUserState = 35,
  kCmdSetReceiverGrabbed = 37,
  kCmdCastStateChange = 516,
  kPushLogin = 256,
  kPushInvitee = 257,
  kPushUserChange = 258,
  kPushUpdateLanInfo = 259,
  kPushConfig = 768,
  kPushCast = 1536,
};

// A WebSocket request or push.
class WssMessage : public Message {
 public:
  WssMessage() { Initlize(); }
  DKW_FIELD(int32_t, seq, true)
  DKW_FIELD(int32_t, cmd, true)
};

// A WebSocket answer; `ret` is what the requester's callback gets.
class WssResp : public Message {
 public:
  WssResp() { Initlize(); }
  DKW_FIELD(int32_t, ret, true)
  DKW_FIELD(int32_t, seq, true)
  DKW_FIELD(int32_t, cmd, true)
};

// The "data" of every cast request: this device's dkw uid comes first, copied from the
// session when the object is made.
class ConferenceMessageData : public ComplexField {
 public:
  ConferenceMessageData();
  DKW_FIELD(std::string, dkw_uid, true)
};

// Base of the cast requests; each request class adds its own "data".
class ConferenceMessage : public WssMessage {
 public:
  ConferenceMessage() { Initlize(); }
};

// An HTTPS request. The address members are not serialised.
class HttpMessage : public Message {
 public:
  HttpMessage() { HttpMessage::Initlize(); }
  // Sets "Content-Type: application/json".
  void Initlize() override;
  // "host or path not set" when either is empty, else the field check.
  bool VerifyMessage(std::string& error) override;

  // The explicit address when set; else scheme "://" host path, then "?" and the query
  // parameters in key order as key=value joined by "&", each value percent-encoded.
  std::string url() const;
  void url(const std::string& url) { url_ = url; }

  std::string host;
  std::string method;
  std::string scheme;
  std::string path;
  std::map<std::string, std::string> params;
  std::map<std::string, std::string> headers;

 private:
  std::string url_;
};

// An HTTPS reply: "ret" and what the subclass adds. The sender keeps the parsed reply
// document, and the reply text of result 21008, beside the fields.
class HttpResp : public Message {
 public:
  HttpResp() { Initlize(); }
  DKW_FIELD(int32_t, ret, true)

  std::string raw_reply_text;
  Json::Value raw_reply_json;
};

// Percent-encodes everything but the unreserved characters (letters, digits, "-._~").
std::string EncodeQueryValue(const std::string& value);

}  // namespace lumora::message
