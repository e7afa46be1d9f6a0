#include "network/proto_parse_util.h"

#include "models/zorvi_base_info.h"
#include "network/im_payload_core.h"
#include "network/im_push_services.h"

using namespace zorvi::im;

namespace {

std::string myJid() {
  return ZorviBaseInfo::_instance().getFullJid().toStdString();
}

}  // namespace

ZVMessageModel ProtobufParseUtil::parseReceiveChatMessage(const ProtoMessage& message,
                                                          std::int64_t readFlag) {
  return im_payload::chatMessage(message, readFlag, myJid());
}

ZVMessageModel ProtobufParseUtil::parseReceiveGroupMessage(const ProtoMessage& message) {
  return im_payload::groupMessage(message, myJid());
}

ZVMessageModel ProtobufParseUtil::parseReadMarkMessage(const ProtoMessage& message) {
  return im_payload::readMark(message, myJid());
}

QCoro::Task<ZVMessageModel> ProtobufParseUtil::parseRevokeMessage(ProtoMessage message) {
  im_payload::RevokeNotice notice = im_payload::revoke(message, myJid());
  if (!notice.cardOf.empty()) {
    // The card's name; without a card the notice names the user id.
    const QString name =
        co_await ImPushServices::current().userCardName(QString::fromStdString(notice.cardOf));
    notice.model.content = im_payload::revokeNotice(name.toStdString(), notice.cardOf);
  }
  co_return notice.model;
}

QString ProtobufParseUtil::getKeyForDefineKey(StringHeaderType key) {
  return im_payload::keyForDefinedKey(key);
}

std::map<QString, QString> ProtobufParseUtil::getHeadersDicForHeaders(const XmppMessage& message) {
  return im_payload::chatHeaders(message);
}
