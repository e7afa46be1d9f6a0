#include "network/pb_message_manager.h"

#include "models/zorvi_base_info.h"
#include "network/handshake_sink.h"
#include "network/message_builder.h"
#include "network/message_iq_builder.h"
#include "network/pb_iqmessage_parser.h"
#include "network/pb_message_encoder.h"
#include "network/pb_message_parser.h"
#include "network/pb_presencemessage_parser.h"
#include "network/socket_exceptions.h"
#include "common/zorvi_nav_config.h"
#include "manager/session_services.h"
#include "utils/log.h"

#include "platform/async/spawn.h"

#include <string>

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

bool isChatLike(int signal) {
  switch (signal) {
    case 6: case 7: case 9: case 10: case 11: case 12: case 13: case 14: case 15: case 16:
    case 17: case 20: case 110: case 128: case 132: case 136: case 140: case 142:
      return true;
    default:
      return false;
  }
}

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
    if (!secured && signal != 100 && signal != 108) {
      co_await socket.refuseProtocolViolation(
          QStringLiteral("IM server sent signal %1 before TLS was established").arg(signal));
      co_return;
    }
    Log::d(QStringLiteral("pasScoketData signalType: ") + QString::number(signal) +
           QStringLiteral(", resource: ") + resource + QStringLiteral(",  from:") +
           QString::fromStdString(message.from()) + QStringLiteral(", to:") +
           QString::fromStdString(message.to()));
    ++dispatched_;
    if (!secured && signal == 108) {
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
  HandshakeSink& socket = connection_;
  switch (signal) {
    case 2:
    case 3:
      Log::d(QStringLiteral("收到内层IQ消息") + logText(message));
      break;
    case 1:
      Log::d(QStringLiteral("收到内层presence消息") + logText(message));
      break;
    case 6: case 7: case 10: case 11: case 13: case 14: case 16: case 128:
      Log::d(QStringLiteral("收到内层xmpp消息") + logText(message));
      break;
    case 100:
      Log::d(QStringLiteral("收到内层welcome消息") + logText(message));
      break;
    case 5:
      Log::d(QStringLiteral("收到内层responseFailure消息") + logText(message));
      break;
    case 108:
      Log::d(QStringLiteral("收到内层proceedTls消息") + logText(message));
      break;
    case 51:
      Log::d(QStringLiteral("收到内层streamEnd消息") + logText(message));
      break;
    default:
      Log::d(QStringLiteral("遗漏的收到消息类型") + QString::number(signal));
      break;
  }

  if (signal == 100) {
    const auto welcome = decodeAs<WelcomeMessage>(message);
    if (welcome.sockmod() == "TLS") {
      Log::d("SocketManager 发送是否开启tls");
      const QByteArray frame = MessageBuilder::sendStartTlS();
      co_await socket.sendMsgWithoutAuth(frame);
    } else {
      co_await socket.refusePlainConnection();
    }
    co_return;
  }
  if (signal == 108) {
    Log::d("SocketManager 开启tls");
    co_await socket.startTlS();
    co_return;
  }
  if (signal == 4) {
    Log::d(QStringLiteral("SocketManager 认证成功 isAuth:") + toString(socket.authStage()));
    if (socket.authStage() == SocketConnectStatus::yes) {
      Log::d("SocketManager 已认证成功，不用重复bind");
      co_return;
    }
    Log::d("SocketManager 发送bind");
    const QByteArray frame = MessageIQBuilder::sendBindMessage(jidModel);
    co_await socket.sendMsgWithoutAuth(frame);
    co_return;
  }
  if (signal == 5) {
    co_await ZorviBaseInfo::_instance().logout();
    SessionServices::current().showToast(ZorviNavConfig::loginFail, 2000);
    co_return;
  }
  if (signal == 2 || signal == 3) {
    PBIQMessageParser parser(jidModel, &connection_);
    parser.parserIQMessage(message);
    co_return;
  }
  if (signal == 1) {
    // The task owns its parser (and the message) until it ends.
    spawn([m = std::move(message)]() mutable -> QCoro::Task<void> {
      PBPresenceMessageParser parser;
      co_await parser.parserPresenceMessage(std::move(m));
    });
    co_return;
  }
  if (isChatLike(signal)) {
    // The task owns its parser (and the message) until it ends.
    spawn([m = std::move(message)]() mutable -> QCoro::Task<void> {
      PBProtpMessageParser parser;
      co_await parser.parserMessage(std::move(m));
    });
    co_return;
  }
  if (signal == 51) {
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
}
