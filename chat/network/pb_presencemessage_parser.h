// Presences are the IM server's push channel: notices with a category (the
// organisation, the client configuration, the desktop's online state, a log
// upload request, moments, the workbench badge, to-dos, group roles, the
// calendar) and group changes named by their value. One parser per presence.
#pragma once

#include "models/dbmodel/group_info_db_entity.h"
#include "models/result/group_member.h"
#include "network/message.pb.h"

#include <QCoro/QCoroTask>

class ReceiveNeighbours;
class ReceivedStore;

class PBPresenceMessageParser {
 public:
  // `store` and `neighbours` outlive the parser.
  PBPresenceMessageParser(ReceivedStore& store, ReceiveNeighbours& neighbours)
      : store_(store), neighbours_(neighbours) {}

  // A body that is not JSON or of the wrong shape throws (the guarded zone
  // gets it); a group change of the same presence is then not handled.
  QCoro::Task<void> parserPresenceMessage(zorvi::im::ProtoMessage message);

  static GroupMember parseGroupMemberJoinMessage(const zorvi::im::ProtoMessage& message);
  static GroupMember parseInviteGroupMemberMessage(const zorvi::im::ProtoMessage& message);
  static GroupMember parseDelGroupMemberMessage(const zorvi::im::ProtoMessage& message);
  static GroupInfoDbEntity parseDeleteGroupMessage(const zorvi::im::ProtoMessage& message);
  static GroupInfoDbEntity parseGroupInfo(const zorvi::im::ProtoMessage& message);

  // Category 9: the body names a desktop client (pc, mac or linux, any case).
  static bool desktopOnline(const std::string& body);

 private:
  QCoro::Task<void> handleCategory(int category, std::string body);
  QCoro::Task<void> handleGroupChange(zorvi::im::ProtoMessage message, std::string value);
  QCoro::Task<void> configurationNotice(std::string body);
  QCoro::Task<void> calendarNotice(std::string body);
  QCoro::Task<void> momentNotice(std::string body);

  ReceivedStore& store_;
  ReceiveNeighbours& neighbours_;
};
