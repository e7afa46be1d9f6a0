// Chat-like messages of the IM connection: one-to-one and group messages,
// read marks, revokes, outside notices and delivery acknowledgements become
// models, database writes and events. One parser per message.
#pragma once

#include "models/zv_message_model.h"
#include "network/message.pb.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>

class ReceiveNeighbours;
class ReceivedStore;

// The automatic reply while the user is away. Loaded at login and changed by
// the settings page; the leave time is kept by the main window.
struct AutoReplySettings {
  bool enabled = false;
  QString mode = QStringLiteral("0");  // "1": always; anything else: timed
  int fromHour = 0;
  int toHour = 24;
  int minutesAway = 5;
  QString text;  // empty: the localised hint
  // 0 while the main window is active, else when it became inactive (ms since 1970).
  std::int64_t leaveTime = 0;

  static AutoReplySettings& current();
};

class PBProtpMessageParser {
 public:
  // `store` and `neighbours` outlive the parser.
  PBProtpMessageParser(ReceivedStore& store, ReceiveNeighbours& neighbours)
      : store_(store), neighbours_(neighbours) {}

  QCoro::Task<void> parserMessage(zorvi::im::ProtoMessage message);

  // Whether a received one-to-one message gets the automatic reply now
  // (`localHour`: the current local hour; `windowActive`: whether the main window is active).
  static bool shouldAutoReply(const ZVMessageModel& received,
                              const AutoReplySettings& settings,
                              bool windowActive,
                              std::int64_t nowMs,
                              int localHour);

 private:
  QCoro::Task<void> handleReadMark(const zorvi::im::ProtoMessage& message);
  QCoro::Task<void> autoReply(const ZVMessageModel& received);

  ReceivedStore& store_;
  ReceiveNeighbours& neighbours_;
};
