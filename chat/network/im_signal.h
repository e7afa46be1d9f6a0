// The kinds of frame on the IM connection: the `signalType` of a ProtoMessage,
// which names the payload its `message` carries. The numbering is shared with
// the server and never changes on one side only. A message without a
// signalType reads 0, which no kind uses.
#pragma once

#include <cstdint>

namespace im_signal {

enum Type : std::int32_t {
  presence = 1,         // PresenceMessage: our priority presence; the server's pushes
  iqRequest = 2,        // IQMessage: bind, heartbeat ping and group requests; their results
  iqResult = 3,         // IQMessage: results, read like iqRequest
  authSucceeded = 4,    // no payload read: the client binds
  responseFailure = 5,  // ResponseFailure: the session ends
  chat = 6,             // XmppMessage: one-to-one chat message
  groupChat = 7,        // XmppMessage: group chat message
  readMark = 13,        // XmppMessage: read mark
  revoke = 14,          // XmppMessage: revoke of a message
  systemChat = 15,      // XmppMessage: read like a chat, stored only for two system message types
  messageAck = 16,      // XmppMessage: delivery acknowledgement of a message we sent
  auth = 45,            // AuthMessage: the credential
  streamEnd = 51,       // StreamEnd: the server ends the stream
  welcome = 100,        // WelcomeMessage: the first message of each side
  startTls = 106,       // StartTLS: we ask for the TLS upgrade
  proceedTls = 108,     // ProceedTLS: the server agrees; the socket is secured in place

  // Taken from the server and dropped. The three Xmpp ones are read for the
  // log; the two conversation ones would make conversations of type 2 and 3;
  // the client reads nothing of the others.
  ignored9 = 9,
  ignoredXmpp10 = 10,
  ignoredXmpp11 = 11,
  ignored12 = 12,
  ignoredConversation2 = 17,
  ignored20 = 20,
  ignored110 = 110,
  ignoredXmpp128 = 128,
  ignoredConversation3 = 132,
  ignored136 = 136,
  ignored140 = 140,
  ignored142 = 142,
};

}  // namespace im_signal
