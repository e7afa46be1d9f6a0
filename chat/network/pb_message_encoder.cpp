#include "network/pb_message_encoder.h"

#include <google/protobuf/text_format.h>

#include "models/zorvi_base_info.h"
#include "network/frame_core.h"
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
    case 2:
    case 3:
      return QStringLiteral("发送内层IQ消息") + text<IQMessage>(inner, true);
    case 1:
      return QStringLiteral("发送内层presence消息") + text<PresenceMessage>(inner, true);
    case 14:
    case 11:
    case 10:
    case 13:
    case 16:
    case 7:
    case 6:
    case 128:
      return QStringLiteral("发送内层xmpp消息") + text<XmppMessage>(inner, true);
    case 100:
      return QStringLiteral("发送内层welcome消息") + text<WelcomeMessage>(inner, false);
    case 106:
      return QStringLiteral("发送内层startTLS消息") + text<StartTLS>(inner, false);
    default:
      // The authentication message (45) is one of these: its credential is never written.
      return QStringLiteral("遗漏的发送消息类型") + QString::number(message.signaltype());
  }
}

QString PBMessageEnCoder::maskedText(const ProtoMessage& message) {
  const std::string& inner = message.message();
  switch (message.signaltype()) {
    case 2:
    case 3:
      return text<IQMessage>(inner, true);
    case 1:
      return text<PresenceMessage>(inner, true);
    case 100:
      return text<WelcomeMessage>(inner, false);
    case 5:
      return text<ResponseFailure>(inner, true);
    case 51:
      return text<StreamEnd>(inner, false);
    case 108:
      return text<ProceedTLS>(inner, false);
    case 45:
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
