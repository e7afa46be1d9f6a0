#include "network/pb_message_encoder.h"

#include <google/protobuf/text_format.h>

#include "models/zorvi_base_info.h"
#include "network/frame_core.h"
#include "network/im_signal.h"
#include "network/message.pb.h"
#include "utils/log.h"

namespace {

using namespace zorvi::im;

bool secretHeader(const StringHeader& h) {
  if (h.has_definedkey()) {
    switch (h.definedkey()) {
      case StringHeaderTypeKeyValue:
      case StringHeaderTypeTimeValue:
      case StringHeaderTypeKey:
        return true;
      default:
        break;
    }
  }
  const std::string& k = h.key();
  return k == "key_value" || k == "time_value" || k == "key";
}

void maskHeader(StringHeader& h) {
  if (secretHeader(h) && h.has_value())
    h.set_value("***");
}

void maskBody(MessageBody& b) {
  for (auto& h : *b.mutable_headers())
    maskHeader(h);
  for (auto& sub : *b.mutable_bodys())
    maskBody(sub);
}

template <typename M>
void maskCommon(M& m) {
  if (m.has_header())
    maskHeader(*m.mutable_header());
  for (auto& h : *m.mutable_headers())
    maskHeader(h);
  if (m.has_body())
    maskBody(*m.mutable_body());
  for (auto& b : *m.mutable_bodys())
    maskBody(b);
}

template <typename M>
QString text(const std::string& bytes, bool mask) {
  M m;
  m.ParseFromString(bytes);
  if constexpr (requires { m.mutable_headers(); }) {
    if (mask)
      maskCommon(m);
  }
  std::string out;
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  printer.SetUseUtf8StringEscaping(true);
  printer.PrintToString(m, &out);
  return QString::fromStdString(out);
}

}  // namespace

QString PBMessageEnCoder::innerMessageLogText(const ProtoMessage& message) {
  const std::string& inner = message.message();
  switch (message.signaltype()) {
    case im_signal::iqRequest:
    case im_signal::iqResult:
      return QStringLiteral("发送内层IQ消息") + text<IQMessage>(inner, true);
    case im_signal::presence:
      return QStringLiteral("发送内层presence消息") + text<PresenceMessage>(inner, true);
    case im_signal::revoke:
    case im_signal::ignoredXmpp11:
    case im_signal::ignoredXmpp10:
    case im_signal::readMark:
    case im_signal::messageAck:
    case im_signal::groupChat:
    case im_signal::chat:
    case im_signal::ignoredXmpp128:
      return QStringLiteral("发送内层xmpp消息") + text<XmppMessage>(inner, true);
    case im_signal::welcome:
      return QStringLiteral("发送内层welcome消息") + text<WelcomeMessage>(inner, false);
    case im_signal::startTls:
      return QStringLiteral("发送内层startTLS消息") + text<StartTLS>(inner, false);
    default:
      // The authentication message is one of these: its credential is never written.
      return QStringLiteral("遗漏的发送消息类型") + QString::number(message.signaltype());
  }
}

QString PBMessageEnCoder::maskedText(const ProtoMessage& message) {
  const std::string& inner = message.message();
  switch (message.signaltype()) {
    case im_signal::iqRequest:
    case im_signal::iqResult:
      return text<IQMessage>(inner, true);
    case im_signal::presence:
      return text<PresenceMessage>(inner, true);
    case im_signal::welcome:
      return text<WelcomeMessage>(inner, false);
    case im_signal::responseFailure:
      return text<ResponseFailure>(inner, true);
    case im_signal::streamEnd:
      return text<StreamEnd>(inner, false);
    case im_signal::proceedTls:
      return text<ProceedTLS>(inner, false);
    case im_signal::auth:
      return QString();  // the credential is never written
    default:
      return text<XmppMessage>(inner, true);
  }
}

QByteArray PBMessageEnCoder::buildPackageForProtoMessage(const ProtoMessage& message) {
  if (Log::level().value <= LogLevels::INFO.value) {
    const auto& resource = ZorviBaseInfo::_instance().jidModel.resource;
    Log::d(QStringLiteral("发送消息signalType: ") + QString::number(message.signaltype()) +
           QStringLiteral(", resource: ") + resource.value_or(QString()) +
           QStringLiteral(",  from:") + QString::fromStdString(message.from()) +
           QStringLiteral(", to:") + QString::fromStdString(message.to()));
    Log::d(innerMessageLogText(message));
  }
  const std::string bytes = frame::encodeFrame(message);
  return QByteArray(bytes.data(), qsizetype(bytes.size()));
}
