#include "network/pb_message_manager.h"

#include "common/zorvi_nav_config.h"
#include "models/zorvi_base_info.h"
#include "network/handshake_sink.h"
#include "network/im_signal.h"
#include "network/message_builder.h"
#include "network/message_iq_builder.h"
#include "network/pb_iqmessage_parser.h"
#include "network/pb_message_encoder.h"
#include "network/pb_message_parser.h"
#include "network/pb_presencemessage_parser.h"
#include "network/receive_neighbours.h"
#include "network/received_store.h"
#include "network/socket_exceptions.h"
#include "utils/log.h"

#include "platform/async/spawn.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

using platform::async::spawn;
using namespace zorvi::im;

namespace {

template <typename M>
M decodeAs(const ProtoMessage& message) {
  M inner;
  if (!inner.ParseFromString(message.message()))
    throw ProtobufParseException(std::string("payload is not a ") + M().GetTypeName() +
                                 " (signal " + std::to_string(message.signaltype()) + ")");
  return inner;
}

// The payload's text form for the receive log, secrets masked.
QString logText(const ProtoMessage& message) {
  return PBMessageEnCoder::maskedText(message);
}

namespace pb_dispatch {

// What a handler reaches: the connection, and the client's store and
// neighbours (absent while only the handshake is driven). All of them outlive
// the dispatcher.
struct Links {
  HandshakeSink& socket;
  ReceivedStore* store;
  ReceiveNeighbours* neighbours;

  ReceivedStore& storeOrFail() const {
    if (!store)
      throw std::logic_error("a received message without its store");
    return *store;
  }
  ReceiveNeighbours& neighboursOrFail() const {
    if (!neighbours)
      throw std::logic_error("a received message without the client's neighbours");
    return *neighbours;
  }
};

// What a server frame asks of the connection. The dispatcher may be replaced
// while a handler waits: a handler keeps its own copy of the JID model and of
// its links, and reaches the connection only through them.
using Handler = QCoro::Task<void> (*)(Links links, QXmppJidModel jid, ProtoMessage message);

QCoro::Task<void> onWelcome(Links links, QXmppJidModel, ProtoMessage message) {
  HandshakeSink& socket = links.socket;
  const auto welcome = decodeAs<WelcomeMessage>(message);
  if (welcome.sockmod() == "TLS") {
    Log::d("SocketManager 发送是否开启tls");
    const QByteArray frame = MessageBuilder::sendStartTlS();
    co_await socket.sendMsgWithoutAuth(frame);
  } else {
    co_await socket.refusePlainConnection();
  }
}

QCoro::Task<void> onProceedTls(Links links, QXmppJidModel, ProtoMessage) {
  Log::d("SocketManager 开启tls");
  co_await links.socket.startTlS();
}

QCoro::Task<void> onAuthSucceeded(Links links, QXmppJidModel jid, ProtoMessage) {
  HandshakeSink& socket = links.socket;
  Log::d(QStringLiteral("SocketManager 认证成功 isAuth:") + toString(socket.authStage()));
  if (socket.authStage() == SocketConnectStatus::yes) {
    Log::d("SocketManager 已认证成功，不用重复bind");
    co_return;
  }
  Log::d("SocketManager 发送bind");
  const QByteArray frame = MessageIQBuilder::sendBindMessage(jid);
  co_await socket.sendMsgWithoutAuth(frame);
}

QCoro::Task<void> onResponseFailure(Links links, QXmppJidModel, ProtoMessage) {
  co_await ZorviBaseInfo::_instance().logout();
  links.neighboursOrFail().showToast(ZorviNavConfig::loginFail, 2000);
}

QCoro::Task<void> onIq(Links links, QXmppJidModel jid, ProtoMessage message) {
  PBIQMessageParser parser(std::move(jid), &links.socket, links.store, links.neighbours);
  parser.parserIQMessage(message);
  co_return;
}

QCoro::Task<void> onPresence(Links links, QXmppJidModel, ProtoMessage message) {
  ReceivedStore& store = links.storeOrFail();
  ReceiveNeighbours& neighbours = links.neighboursOrFail();
  // The task owns its parser (and the message) until it ends.
  spawn([m = std::move(message), &store, &neighbours]() mutable -> QCoro::Task<void> {
    PBPresenceMessageParser parser(store, neighbours);
    co_await parser.parserPresenceMessage(std::move(m));
  });
  co_return;
}

QCoro::Task<void> onChatLike(Links links, QXmppJidModel, ProtoMessage message) {
  ReceivedStore& store = links.storeOrFail();
  ReceiveNeighbours& neighbours = links.neighboursOrFail();
  // The task owns its parser (and the message) until it ends.
  spawn([m = std::move(message), &store, &neighbours]() mutable -> QCoro::Task<void> {
    PBProtpMessageParser parser(store, neighbours);
    co_await parser.parserMessage(std::move(m));
  });
  co_return;
}

QCoro::Task<void> onStreamEnd(Links links, QXmppJidModel, ProtoMessage message) {
  HandshakeSink& socket = links.socket;
  Log::d("SocketManager streamEnd触发 连接被服务器掐断");
  co_await socket.shutdown();
  if (message.message().empty()) {
    Log::d("SocketManager streamEnd触发 message == null 登录失败");
    co_return;
  }
  const auto end = decodeAs<StreamEnd>(message);
  Log::d(QStringLiteral("SocketManager streamEnd触发 code:") + QString::number(end.code()) +
         QStringLiteral("  msg: ") + QString::fromStdString(end.reason()));
  if (end.code() >= 100 && end.code() <= 199) {
    Log::d("SocketManager streamEnd触发重连");
    co_await socket.reconnectScocket(false, true);
  } else {
    co_await ZorviBaseInfo::_instance().logout();
  }
}

// One row per signal the server may send: the log line's head (followed by the
// payload's text; without one the line names the signal as not recognised)
// and what the frame does. A signal without a row is logged and dropped.
struct Route {
  im_signal::Type signal;
  const char* logHead;
  Handler handler;
};

constexpr Route kRoutes[] = {
    {im_signal::iqRequest, "收到内层IQ消息", onIq},
    {im_signal::iqResult, "收到内层IQ消息", onIq},
    {im_signal::presence, "收到内层presence消息", onPresence},
    {im_signal::welcome, "收到内层welcome消息", onWelcome},
    {im_signal::proceedTls, "收到内层proceedTls消息", onProceedTls},
    {im_signal::authSucceeded, nullptr, onAuthSucceeded},
    {im_signal::responseFailure, "收到内层responseFailure消息", onResponseFailure},
    {im_signal::streamEnd, "收到内层streamEnd消息", onStreamEnd},
    {im_signal::chat, "收到内层xmpp消息", onChatLike},
    {im_signal::groupChat, "收到内层xmpp消息", onChatLike},
    {im_signal::readMark, "收到内层xmpp消息", onChatLike},
    {im_signal::revoke, "收到内层xmpp消息", onChatLike},
    {im_signal::systemChat, nullptr, onChatLike},
    {im_signal::messageAck, "收到内层xmpp消息", onChatLike},
    {im_signal::ignored9, nullptr, onChatLike},
    {im_signal::ignoredXmpp10, "收到内层xmpp消息", onChatLike},
    {im_signal::ignoredXmpp11, "收到内层xmpp消息", onChatLike},
    {im_signal::ignored12, nullptr, onChatLike},
    {im_signal::ignoredConversation2, nullptr, onChatLike},
    {im_signal::ignored20, nullptr, onChatLike},
    {im_signal::ignored110, nullptr, onChatLike},
    {im_signal::ignoredXmpp128, "收到内层xmpp消息", onChatLike},
    {im_signal::ignoredConversation3, nullptr, onChatLike},
    {im_signal::ignored136, nullptr, onChatLike},
    {im_signal::ignored140, nullptr, onChatLike},
    {im_signal::ignored142, nullptr, onChatLike},
};

const Route* routeOf(int signal) {
  const auto it = std::find_if(std::begin(kRoutes), std::end(kRoutes),
                               [signal](const Route& r) { return r.signal == signal; });
  return it == std::end(kRoutes) ? nullptr : it;
}

}  // namespace pb_dispatch

}  // namespace

QCoro::Task<void> BPMessageManager::pasScoketData(QByteArray chunk) {
  HandshakeSink& socket = connection_;
  // Before the upgrade anyone on the path can write to the stream: only the
  // server's welcome and its ProceedTLS are taken in the clear.
  const bool secured = socket.tlsStage() == SocketConnectStatus::yes;
  PBMessageDecoder::Parsed parsed = decoder_.parseMessage(chunk);
  const QString resource = ZorviBaseInfo::_instance().jidModel.resource.value_or(QString());
  for (std::size_t i = 0; i < parsed.messages.size(); ++i) {
    auto& message = parsed.messages[i];
    const int signal = message.signaltype();
    if (!secured && signal != im_signal::welcome && signal != im_signal::proceedTls) {
      co_await socket.refuseProtocolViolation(
          QStringLiteral("IM server sent signal %1 before TLS was established").arg(signal));
      co_return;
    }
    Log::d(QStringLiteral("pasScoketData signalType: ") + QString::number(signal) +
           QStringLiteral(", resource: ") + resource + QStringLiteral(",  from:") +
           QString::fromStdString(message.from()) + QStringLiteral(", to:") +
           QString::fromStdString(message.to()));
    ++dispatched_;
    if (!secured && signal == im_signal::proceedTls) {
      // Whatever trails ProceedTLS was written in the clear: dropped, and the
      // decoder starts empty for the secured stream.
      const std::size_t trailing = parsed.messages.size() - i - 1;
      if (trailing > 0 || !parsed.errors.empty() || decoder_.bufferLength() > 0)
        Log::w(QStringLiteral("SocketManager ProceedTLS 之后的明文数据已丢弃, frames: ") +
               QString::number(trailing));
      decoder_._clearParser();
      spawn(_paserWithSignalType(std::move(message)));
      co_return;
    }
    // Each message is a task of its own: its synchronous part runs before the
    // next message is taken, and its failure ends only its own handling.
    spawn(_paserWithSignalType(std::move(message)));
  }
  if (!parsed.errors.empty()) {
    std::string what;
    for (const auto& e : parsed.errors) {
      if (!what.empty())
        what += "; ";
      what += e.text;
    }
    if (!secured) {
      co_await socket.refuseProtocolViolation(
          QStringLiteral("IM server sent an unreadable frame before TLS was established"));
      co_return;
    }
    throw ProtobufParseException(what);
  }
  co_return;
}

QCoro::Task<void> BPMessageManager::_paserWithSignalType(ProtoMessage message) {
  const int signal = message.signaltype();
  const pb_dispatch::Route* route = pb_dispatch::routeOf(signal);
  if (route && route->logHead)
    Log::d(QString::fromUtf8(route->logHead) + logText(message));
  else
    Log::d(QStringLiteral("遗漏的收到消息类型") + QString::number(signal));
  if (!route)
    co_return;
  auto handled = route->handler(pb_dispatch::Links{connection_, store_, neighbours_}, jidModel,
                                std::move(message));
  co_await std::move(handled);
}
