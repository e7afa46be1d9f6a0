// Handles the IQ messages the IM server sends: the bind result that completes
// the login, a new session key, the results of group requests and the answer
// to the heartbeat ping. One parser per IQ.
#pragma once

#include "common/QXmppJidModel.h"
#include "models/result/group_member.h"
#include "network/message.pb.h"

#include <QString>

class HandshakeSink;
class ReceiveNeighbours;
class ReceivedStore;

#include <map>
#include <vector>

class PBIQMessageParser {
 public:
  // `connection` completes the login on a bind result; without one a bind
  // result fails. A group's member list goes to `store`, and a new session key
  // to the cookies through `neighbours`; without them those fail likewise.
  explicit PBIQMessageParser(QXmppJidModel model,
                             HandshakeSink* connection = nullptr,
                             ReceivedStore* store = nullptr,
                             ReceiveNeighbours* neighbours = nullptr)
      : model(std::move(model)), connection_(connection), store_(store), neighbours_(neighbours) {}

  QXmppJidModel model;

  // Synchronous; a payload that does not decode, or a bind result without its
  // keys, throws (the error reaches the guarded zone).
  void parserIQMessage(const zorvi::im::ProtoMessage& message);

  // Headers with a defined key only, named by getKeyForDefineKey; the last wins.
  static std::map<QString, QString> getHeadersDicForHeaders(const zorvi::im::IQMessage& iq);
  static QString getKeyForDefineKey(zorvi::im::StringHeaderType key);
  static std::vector<GroupMember> parseGroupMember(const zorvi::im::ProtoMessage& message);
  // "owner" 0, "admin" 1, "member"/"m_user" 2, "-1invalid" -1, "-2invalid" -2, else 4.
  static int getPermissionLevel(const QString& affiliation);

  // An invitation request sent with id `messageId` to `groupJid`: its answer
  // (or an error IQ for the id) commits "group_invite_v2" on success and
  // "group_invite_v2_failed" on a refusal, both with the group's JID.
  static void expectInvitation(const QString& messageId, const QString& groupJid);
  static void resetInvitationsForTest();

 private:
  ReceivedStore& store() const;
  ReceiveNeighbours& neighbours() const;

  HandshakeSink* connection_;
  ReceivedStore* store_;
  ReceiveNeighbours* neighbours_;
};
