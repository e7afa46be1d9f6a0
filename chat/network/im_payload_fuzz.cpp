// Feeds arbitrary bytes to the IM payload parsers up to their models: the
// first byte picks the parser, the rest is a whole message (or, when it does
// not decode as one, the payload of a message between two fixed users). Every
// model made must write a map that reads back into the same map.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <google/protobuf/stubs/logging.h>
#include <nlohmann/json.hpp>

#include "network/im_payload_core.h"
#include "network/im_signal.h"
#include "network/socket_exceptions.h"

namespace {

const std::string kIpfOwnJid = "alice@zorvi.local";

template <class M>
void ipfCheckRoundTrip(const M& model) {
  const Json first = model.toJson();
  M again;
  again.fromJson(first);
  const Json second = again.toJson();
  if (first != second) {
    std::fprintf(stderr, "%s\n  became %s\n", first.dump().c_str(), second.dump().c_str());
    __builtin_trap();
  }
}

void ipfRun(int parser, const zorvi::im::ProtoMessage& message) {
  switch (parser) {
    case 0:
      ipfCheckRoundTrip(im_payload::chatMessage(message, message.signaltype() & 1, kIpfOwnJid));
      break;
    case 1:
      ipfCheckRoundTrip(im_payload::groupMessage(message, kIpfOwnJid));
      break;
    case 2:
      ipfCheckRoundTrip(im_payload::readMark(message, kIpfOwnJid));
      break;
    case 3:
      for (const GroupMember& m : im_payload::iqGroupMembers(message))
        ipfCheckRoundTrip(m);
      break;
    case 4:
      ipfCheckRoundTrip(im_payload::memberJoined(message, "zorvi.local"));
      break;
    case 5:
      ipfCheckRoundTrip(im_payload::memberInvited(message));
      break;
    case 6:
      ipfCheckRoundTrip(im_payload::memberRemoved(message));
      break;
    case 7:
      ipfCheckRoundTrip(im_payload::groupDeleted(message));
      break;
    case 8:
      ipfCheckRoundTrip(im_payload::groupChanged(message));
      break;
    default: {
      zorvi::im::XmppMessage x;
      if (x.ParseFromString(message.message()))
        (void)im_payload::chatHeaders(x);
      zorvi::im::IQMessage iq;
      if (iq.ParseFromString(message.message())) {
        for (const auto& [name, value] : im_payload::iqHeaders(iq))
          (void)im_payload::permissionLevel(value);
      }
      // A revoke notice, its card name completed as the client's card lookup would.
      im_payload::RevokeNotice notice = im_payload::revoke(message, kIpfOwnJid);
      if (!notice.cardOf.empty())
        notice.model.content = im_payload::revokeNotice("Bob", notice.cardOf);
      ipfCheckRoundTrip(notice.model);
      break;
    }
  }
}

}  // namespace

// Protobuf logs every string field that is not UTF-8; the refusals are expected here.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  google::protobuf::SetLogHandler(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const int parser = data[0] % 10;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  zorvi::im::ProtoMessage message;
  if (!message.ParseFromString(bytes)) {
    message.Clear();
    message.set_signaltype(im_signal::responseFailure);
    message.set_from("bob@zorvi.local/phone");
    message.set_to("alice@zorvi.local");
    message.set_message(bytes);
  }
  try {
    ipfRun(parser, message);
  } catch (const ProtobufParseException&) {
    // A payload of the wrong type: refused as the parsers refuse it.
  } catch (const std::invalid_argument&) {
    // A read mark or a revoke record that is not JSON.
  }
  return 0;
}
