// The receive side of the IM connection: cuts the received bytes into
// messages and dispatches each by its signal type (handshake steps, IQs,
// presences, chat-like messages, stream end). One per connection: the
// connection makes a new one at every shutdown, so no bytes of an old
// connection reach a new one.
#pragma once

#include "common/QXmppJidModel.h"
#include "network/pb_message_decoder.h"

class HandshakeSink;
class ReceiveNeighbours;
class ReceivedStore;

#include <QByteArray>

#include <QCoro/QCoroTask>

class BPMessageManager {
 public:
  // `connection` carries this dispatcher's stream and outlives it; so do
  // `store` and `neighbours`, what received messages are stored in and ask of
  // the client. Without them (the handshake alone) a message that needs them
  // fails in its own task.
  explicit BPMessageManager(HandshakeSink& connection,
                            ReceivedStore* store = nullptr,
                            ReceiveNeighbours* neighbours = nullptr)
      : connection_(connection), store_(store), neighbours_(neighbours) {}

  // The connection's JID model, set anew before each chunk.
  QXmppJidModel jidModel;

  // Dispatches every message the chunk completes, in order, each as a task of
  // its own (started, not waited for). Frames that did not unwrap, or a broken
  // stream, are raised afterwards as ProtobufParseException.
  QCoro::Task<void> pasScoketData(QByteArray chunk);
  QCoro::Task<void> _paserWithSignalType(zorvi::im::ProtoMessage message);

  // Messages dispatched so far (tests and benchmarks).
  std::size_t dispatched() const { return dispatched_; }

 private:
  HandshakeSink& connection_;
  ReceivedStore* store_;
  ReceiveNeighbours* neighbours_;
  PBMessageDecoder decoder_;
  std::size_t dispatched_ = 0;
};
