#include "network/message_builder.h"

#include <QFile>

#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <stdexcept>

#include "common/QXmppJidModel.h"
#include "common/zorvi_nav_config.h"
#include "models/zorvi_base_info.h"
#include "models/zv_message_model.h"
#include "network/im_signal.h"
#include "network/message_identifier.h"
#include "network/pb_message_encoder.h"
#include "tools/data_utils.h"
#include "tools/file_util.h"
#include "utils/jid_parse_util.h"

using namespace zorvi::im;

namespace {

std::string u8(const QString& s) {
  return s.toStdString();
}

QByteArray frameOf(im_signal::Type signal,
                   const google::protobuf::MessageLite& inner,
                   const std::string& from = {},
                   const std::string& to = {},
                   bool withFrom = false,
                   bool withTo = false) {
  ProtoMessage m;
  m.set_signaltype(signal);
  if (withFrom)
    m.set_from(from);
  if (withTo)
    m.set_to(to);
  m.set_message(inner.SerializeAsString());
  return PBMessageEnCoder().buildPackageForProtoMessage(m);
}

void addDefined(MessageBody& body, StringHeaderType key, const std::string& value) {
  auto* h = body.add_headers();
  h->set_definedkey(key);
  h->set_value(value);
}

void addKeyed(MessageBody& body, const std::string& key, const std::string& value) {
  auto* h = body.add_headers();
  h->set_key(key);
  h->set_value(value);
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

// Reads a PEM public key in either the SubjectPublicKeyInfo or the PKCS #1 form.
std::unique_ptr<EVP_PKEY, PkeyFree> readPublicKey(const QByteArray& pem) {
  EVP_PKEY* key = nullptr;
  OSSL_DECODER_CTX* dctx = OSSL_DECODER_CTX_new_for_pkey(&key, "PEM", nullptr, "RSA",
                                                         EVP_PKEY_PUBLIC_KEY, nullptr, nullptr);
  if (!dctx)
    return {};
  const auto* data = reinterpret_cast<const unsigned char*>(pem.constData());
  std::size_t len = std::size_t(pem.size());
  if (OSSL_DECODER_from_data(dctx, &data, &len) != 1) {
    EVP_PKEY_free(key);
    key = nullptr;
  }
  OSSL_DECODER_CTX_free(dctx);
  return std::unique_ptr<EVP_PKEY, PkeyFree>(key);
}

}  // namespace

QByteArray MessageBuilder::sendWelcome(const QXmppJidModel& jid) {
  WelcomeMessage w;
  w.set_domain(u8(jid.domain.value_or(QString())));
  w.set_version("1.0");
  w.set_user(u8(jid.user.value_or(QString())));
  return frameOf(im_signal::welcome, w);
}

QByteArray MessageBuilder::sendStartTlS() {
  return frameOf(im_signal::startTls, StartTLS());
}

QString MessageBuilder::authKeyFor(const QString& user, const QString& secret) {
  QByteArray raw;
  raw.append('\0');
  raw.append(user.toUtf8());
  raw.append('\0');
  raw.append(secret.toUtf8());
  return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding));
}

QString MessageBuilder::passwordLoginJson(const QString& user, const QString& password) {
  nlohmann::ordered_json o;
  o["a"] = "testapp";
  o["d"] = u8(DateUtil::getNowDateStr());
  o["p"] = u8(password);
  o["u"] = u8(user);
  return QString::fromStdString(o.dump());
}

QCoro::Task<QString> MessageBuilder::encodeString(QString text) {
  QFile file(FileUtil::downloadPubKeyPath());
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error("public key file missing");
  const QByteArray pem = file.readAll();
  auto key = readPublicKey(pem);
  if (!key)
    throw std::runtime_error("public key file unreadable");
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
    throw std::runtime_error("public key unusable for RSA");
  const QByteArray plain = text.toUtf8();
  std::size_t outLen = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(plain.constData());
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &outLen, in, std::size_t(plain.size())) != 1)
    co_return QString();
  QByteArray out(qsizetype(outLen), '\0');
  if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &outLen, in,
                       std::size_t(plain.size())) != 1)
    co_return QString();  // too long for one block
  out.resize(qsizetype(outLen));
  co_return QString::fromLatin1(out.toBase64());
}

QCoro::Task<QString> MessageBuilder::pwd_key_plain(bool smsLogin, QXmppJidModel jid) {
  if (!jid.user)
    co_return QString();
  const QString user = *jid.user;
  const QString password = jid.password.value_or(QString());
  if (smsLogin)
    co_return authKeyFor(user, password);
  const QString json = passwordLoginJson(user, password);
  const QString secret = co_await encodeString(json);
  if (secret.isEmpty())
    co_return QString();
  co_return authKeyFor(user, secret);
}

QCoro::Task<QByteArray> MessageBuilder::sendAuthWithKey(QXmppJidModel jid) {
  const bool sms = ZorviNavConfig::loginType == LoginType::sms;
  const QString key = co_await pwd_key_plain(sms, jid);
  AuthMessage a;
  a.set_mechanism("PLAIN");
  a.set_authkey(u8(key));
  co_return frameOf(im_signal::auth, a, u8(jid.full()), {}, true);
}

XmppMessage MessageBuilder::getCommonXmppMessage() {
  XmppMessage x;
  x.set_messageid(u8(im_ids::newIdentifier()));
  x.set_messagetype(1);
  x.set_clienttype(1);
  x.set_clientversion(im_ids::buildVersionNumber());
  x.set_receivedtime(im_ids::nowMs());
  return x;
}

QByteArray MessageBuilder::sendXmppMessage(const ZVMessageModel& model, const QXmppJidModel& jid) {
  if (!model.msgid || !model.type || !model.platform || !model.content || !model.mTo)
    throw std::invalid_argument("chat message lacks msgid, type, platform, content or receiver");
  XmppMessage x;
  x.set_messageid(*model.msgid);
  x.set_messagetype(std::int32_t(*model.type));
  x.set_clienttype(std::int32_t(*model.platform));
  x.set_clientversion(im_ids::buildVersionNumber());
  auto* body = x.mutable_body();
  body->set_value(*model.content);
  addDefined(*body, StringHeaderTypeExtendInfo, model.extendInfo.value_or(std::string()));
  addDefined(*body, StringHeaderTypeBackupInfo, model.backupInfo.value_or(std::string()));
  if (model.isAutoReply)
    addKeyed(*body, "auto_reply", "true");
  return frameOf(model.conversationType != 0 ? im_signal::groupChat : im_signal::chat, x,
                 u8(jid.full()), *model.mTo, true, true);
}

QByteArray MessageBuilder::sendRevokeMessage(const ZVMessageModel& model) {
  XmppMessage x = getCommonXmppMessage();
  x.set_messagetype(-1);
  const std::string info = model.extendInfo.value_or(std::string());
  auto* body = x.mutable_body();
  body->set_value(info);
  addDefined(*body, StringHeaderTypeExtendInfo, info);
  return frameOf(im_signal::revoke, x, model.mFrom.value_or(std::string()),
                 model.mTo.value_or(std::string()), true, true);
}

QCoro::Task<QByteArray> MessageBuilder::sendSingleChatReadMessage(QString jid,
                                                                  QString readType,
                                                                  QStringList messageIds) {
  XmppMessage x = getCommonXmppMessage();
  auto* body = x.mutable_body();
  addDefined(*body, StringHeaderTypeExtendInfo, u8(jid));
  addDefined(*body, StringHeaderTypeReadType, u8(readType));
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const QString& id : messageIds)
    list.push_back({{"id", u8(id)}});
  body->set_value(list.dump());
  const std::string self = u8(ZorviBaseInfo::_instance().getFullJid());
  co_return frameOf(im_signal::readMark, x, self, u8(jid), true, true);
}

QByteArray MessageBuilder::sendGroupReadMessage(const QString& groupJid, std::int64_t time) {
  XmppMessage x = getCommonXmppMessage();
  auto* body = x.mutable_body();
  addDefined(*body, StringHeaderTypeExtendInfo, u8(groupJid));
  addDefined(*body, StringHeaderTypeReadType, "2");
  nlohmann::ordered_json entry;
  entry["id"] = u8(JidParseUtil::parseId(groupJid));
  entry["domain"] = u8(JidParseUtil::parseGroupDomain(groupJid));
  entry["t"] = time;
  body->set_value(nlohmann::ordered_json::array({entry}).dump());
  const std::string self = u8(ZorviBaseInfo::_instance().getFullJid());
  return frameOf(im_signal::readMark, x, self, self, true, true);
}

QByteArray MessageBuilder::sendPriority(const QXmppJidModel& jid) {
  PresenceMessage p;
  p.set_key("priority");
  p.set_value("5");
  return frameOf(im_signal::presence, p, u8(jid.full()), {}, true);
}
