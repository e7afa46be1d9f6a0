#include "network/message_builder.h"
#include "network/im_signal.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <QCoro/QCoroTask>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <nlohmann/json.hpp>

#include <memory>

#include "common/QXmppJidModel.h"
#include "common/zorvi_nav_config.h"
#include "models/zorvi_base_info.h"
#include "models/zv_message_model.h"
#include "network/message_identifier.h"
#include "network/message_iq_builder.h"
#include "network/pb_message_decoder.h"
#include "peers/harness/temp_dir.h"
#include "utils/log.h"

using namespace zorvi::im;

namespace {

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "message_builder_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* a =
      QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  return a ? *a : *QCoreApplication::instance();
}

// The one ProtoMessage of a frame, read back through the decoder.
ProtoMessage decodeFrame(const QByteArray& frameBytes) {
  PBMessageDecoder d;
  auto got = d.parseMessage(frameBytes);
  EXPECT_TRUE(got.errors.empty());
  EXPECT_EQ(got.messages.size(), 1u);
  EXPECT_EQ(d.bufferLength(), 0u);
  return got.messages.empty() ? ProtoMessage() : got.messages[0];
}

template <typename M>
M inner(const ProtoMessage& m) {
  M x;
  EXPECT_TRUE(x.ParseFromString(m.message()));
  return x;
}

QXmppJidModel jid() {
  QXmppJidModel j;
  j.user = QStringLiteral("alice");
  j.domain = QStringLiteral("im.test");
  j.password = QStringLiteral("s3cret");
  j.resource = QStringLiteral("V[1]_P[Mac]");
  return j;
}

class BuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    Log::setLogLevel(2000);
    auto& info = ZorviBaseInfo::_instance();
    info.reset();
    info.userName = QStringLiteral("alice");
    info.domain = QStringLiteral("im.test");
  }
  void TearDown() override {
    ZorviBaseInfo::_instance().reset();
    Log::setLogLevel(800);
  }
};

void expectHeader(const StringHeader& h, StringHeaderType key, const std::string& value) {
  EXPECT_TRUE(h.has_definedkey());
  EXPECT_EQ(h.definedkey(), key);
  EXPECT_FALSE(h.has_key());
  EXPECT_EQ(h.value(), value);
}

void expectKeyed(const StringHeader& h, const std::string& key, const std::string& value) {
  EXPECT_FALSE(h.has_definedkey());
  EXPECT_EQ(h.key(), key);
  EXPECT_EQ(h.value(), value);
}

bool isIdentifier(const std::string& id) {
  if (id.size() != 32)
    return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return false;
  return id[12] == '1';  // version 1
}

TEST_F(BuilderTest, HandshakeFrames) {
  const ProtoMessage welcome = decodeFrame(MessageBuilder::sendWelcome(jid()));
  EXPECT_EQ(welcome.signaltype(), im_signal::welcome);
  EXPECT_FALSE(welcome.has_from() || welcome.has_to());
  const auto w = inner<WelcomeMessage>(welcome);
  EXPECT_EQ(w.domain(), "im.test");
  EXPECT_EQ(w.version(), "1.0");
  EXPECT_EQ(w.user(), "alice");

  const ProtoMessage tls = decodeFrame(MessageBuilder::sendStartTlS());
  EXPECT_EQ(tls.signaltype(), im_signal::startTls);
  EXPECT_TRUE(tls.message().empty());

  const ProtoMessage prio = decodeFrame(MessageBuilder::sendPriority(jid()));
  EXPECT_EQ(prio.signaltype(), im_signal::presence);
  EXPECT_EQ(prio.from(), "alice@im.test/V[1]_P[Mac]");
  const auto p = inner<PresenceMessage>(prio);
  EXPECT_EQ(p.key(), "priority");
  EXPECT_EQ(p.value(), "5");

  const ProtoMessage bind = decodeFrame(MessageIQBuilder::sendBindMessage(jid()));
  EXPECT_EQ(bind.signaltype(), im_signal::iqRequest);
  EXPECT_EQ(bind.from(), "alice@im.test/V[1]_P[Mac]");
  const auto b = inner<IQMessage>(bind);
  EXPECT_EQ(b.key(), "BIND");
  EXPECT_EQ(b.value(), "V[1]_P[Mac]");
  EXPECT_TRUE(isIdentifier(b.messageid())) << b.messageid();
  EXPECT_FALSE(b.has_definedkey());
}

TEST_F(BuilderTest, ChatMessageFields) {
  ZVMessageModel m;
  m.msgid = "m1";
  m.type = ZVMessageModel::kText;
  m.platform = 1;
  m.content = "hello";
  m.mTo = "bob@im.test";
  m.extendInfo = "{\"e\":1}";
  for (auto [conversationType, signal] :
       {std::pair{0, im_signal::chat}, std::pair{1, im_signal::groupChat},
        std::pair{2, im_signal::groupChat}}) {
    m.conversationType = conversationType;
    const ProtoMessage pm = decodeFrame(MessageBuilder::sendXmppMessage(m, jid()));
    EXPECT_EQ(pm.signaltype(), signal);
    EXPECT_EQ(pm.from(), "alice@im.test/V[1]_P[Mac]");
    EXPECT_EQ(pm.to(), "bob@im.test");
    const auto x = inner<XmppMessage>(pm);
    EXPECT_EQ(x.messageid(), "m1");
    EXPECT_EQ(x.messagetype(), 1);
    EXPECT_EQ(x.clienttype(), 1);
    EXPECT_EQ(x.clientversion(), im_ids::buildVersionNumber());
    EXPECT_FALSE(x.has_receivedtime());
    EXPECT_EQ(x.body().value(), "hello");
    ASSERT_EQ(x.body().headers_size(), 2);
    expectHeader(x.body().headers(0), StringHeaderTypeExtendInfo, "{\"e\":1}");
    expectHeader(x.body().headers(1), StringHeaderTypeBackupInfo, "");
  }
  m.isAutoReply = true;
  const auto x = inner<XmppMessage>(decodeFrame(MessageBuilder::sendXmppMessage(m, jid())));
  ASSERT_EQ(x.body().headers_size(), 3);
  expectKeyed(x.body().headers(2), "auto_reply", "true");
}

TEST_F(BuilderTest, ChatMessageWithoutARequiredFieldFails) {
  ZVMessageModel full;
  full.msgid = "m1";
  full.type = 1;
  full.platform = 1;
  full.content = "c";
  full.mTo = "bob@im.test";
  using Clear = void (*)(ZVMessageModel&);
  const Clear clears[] = {
      [](ZVMessageModel& m) { m.msgid.reset(); }, [](ZVMessageModel& m) { m.type.reset(); },
      [](ZVMessageModel& m) { m.platform.reset(); }, [](ZVMessageModel& m) { m.content.reset(); },
      [](ZVMessageModel& m) { m.mTo.reset(); }};
  for (Clear clear : clears) {
    ZVMessageModel m = full;
    clear(m);
    EXPECT_THROW(MessageBuilder::sendXmppMessage(m, jid()), std::invalid_argument);
  }
}

TEST_F(BuilderTest, RevokeAndCommonEnvelope) {
  ZVMessageModel m;
  m.mFrom = "alice@im.test";
  m.mTo = "bob@im.test";
  m.extendInfo = "{\"revoke\":\"m1\"}";
  const std::int64_t before = im_ids::nowMs();
  const ProtoMessage pm = decodeFrame(MessageBuilder::sendRevokeMessage(m));
  EXPECT_EQ(pm.signaltype(), im_signal::revoke);
  EXPECT_EQ(pm.from(), "alice@im.test");
  EXPECT_EQ(pm.to(), "bob@im.test");
  const auto x = inner<XmppMessage>(pm);
  EXPECT_EQ(x.messagetype(), -1);
  EXPECT_EQ(x.clienttype(), 1);
  EXPECT_TRUE(x.has_clientversion());
  EXPECT_GE(x.receivedtime(), before);
  EXPECT_TRUE(isIdentifier(x.messageid()));
  EXPECT_EQ(x.body().value(), "{\"revoke\":\"m1\"}");
  ASSERT_EQ(x.body().headers_size(), 1);
  expectHeader(x.body().headers(0), StringHeaderTypeExtendInfo, "{\"revoke\":\"m1\"}");

  const auto empty = decodeFrame(MessageBuilder::sendRevokeMessage(ZVMessageModel()));
  EXPECT_TRUE(empty.has_from() && empty.from().empty());
  EXPECT_TRUE(inner<XmppMessage>(empty).body().has_value());
}

TEST_F(BuilderTest, ReadMarks) {
  const ProtoMessage single = decodeFrame(QCoro::waitFor(
      MessageBuilder::sendSingleChatReadMessage(QStringLiteral("bob@im.test"), QStringLiteral("4"),
                                                {QStringLiteral("a"), QStringLiteral("b")})));
  EXPECT_EQ(single.signaltype(), im_signal::readMark);
  EXPECT_EQ(single.from(), "alice@im.test");
  EXPECT_EQ(single.to(), "bob@im.test");
  auto x = inner<XmppMessage>(single);
  EXPECT_EQ(x.messagetype(), 1);
  ASSERT_EQ(x.body().headers_size(), 2);
  expectHeader(x.body().headers(0), StringHeaderTypeExtendInfo, "bob@im.test");
  expectHeader(x.body().headers(1), StringHeaderTypeReadType, "4");
  EXPECT_EQ(nlohmann::json::parse(x.body().value()),
            nlohmann::json::parse(R"([{"id":"a"},{"id":"b"}])"));

  const ProtoMessage group =
      decodeFrame(MessageBuilder::sendGroupReadMessage(QStringLiteral("g1@muc.im.test"), 1234567));
  EXPECT_EQ(group.signaltype(), im_signal::readMark);
  EXPECT_EQ(group.from(), "alice@im.test");
  EXPECT_EQ(group.to(), "alice@im.test");
  x = inner<XmppMessage>(group);
  ASSERT_EQ(x.body().headers_size(), 2);
  expectHeader(x.body().headers(0), StringHeaderTypeExtendInfo, "g1@muc.im.test");
  expectHeader(x.body().headers(1), StringHeaderTypeReadType, "2");
  const auto j = nlohmann::json::parse(x.body().value());
  EXPECT_EQ(j, nlohmann::json::parse(R"([{"id":"g1","domain":"muc.im.test","t":1234567}])"));
}

TEST_F(BuilderTest, IdentifiersAreNewEveryTime) {
  const auto a = inner<IQMessage>(decodeFrame(MessageIQBuilder::sendHeartBeat(jid())));
  const auto b = inner<IQMessage>(decodeFrame(MessageIQBuilder::sendHeartBeat(jid())));
  EXPECT_NE(a.messageid(), b.messageid());
  EXPECT_EQ(a.key(), "PING");
  EXPECT_EQ(a.definedkey(), IQKeyPing);
  EXPECT_EQ(a.value(), "V[1]_P[Mac]");
}

TEST_F(BuilderTest, GroupRequests) {
  const QString g = QStringLiteral("g1@muc.im.test");
  struct Case {
    QByteArray bytes;
    IQMessageKeyType kind;
  } cases[] = {{MessageIQBuilder::createGroup(g), IQKeyMucCreate},
               {MessageIQBuilder::destroyGroup(g), IQKeyDestroyMuc},
               {MessageIQBuilder::leaveGroup(g), IQKeyDelMucUser}};
  for (const auto& c : cases) {
    const ProtoMessage pm = decodeFrame(c.bytes);
    EXPECT_EQ(pm.signaltype(), im_signal::iqRequest);
    EXPECT_FALSE(pm.has_from());
    EXPECT_EQ(pm.to(), "g1@muc.im.test");
    const auto iq = inner<IQMessage>(pm);
    EXPECT_EQ(iq.definedkey(), c.kind);
    EXPECT_EQ(iq.value(), "g1@muc.im.test");
    EXPECT_TRUE(isIdentifier(iq.messageid()));
  }

  const auto invite = decodeFrame(MessageIQBuilder::inviteUserV2(
      g,
      {QStringLiteral("u1@im.test"), QStringLiteral("u2@im.test"), QStringLiteral("u3@im.test")}));
  EXPECT_EQ(invite.to(), "g1@muc.im.test");
  const auto iq = inner<IQMessage>(invite);
  EXPECT_EQ(iq.definedkey(), IQKeyMucInviteV2);
  ASSERT_EQ(iq.bodys_size(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(iq.bodys(i).value(), "invite");
    ASSERT_EQ(iq.bodys(i).headers_size(), 1);
    expectKeyed(iq.bodys(i).headers(0), "jid", "u" + std::to_string(i + 1) + "@im.test");
  }
}

TEST_F(BuilderTest, MemberRoleRequests) {
  const QString g = QStringLiteral("g1@muc.im.test");
  const QString nick = QStringLiteral("Bob");
  const QString member = QStringLiteral("bob@im.test");
  struct Case {
    QByteArray bytes;
    IQMessageKeyType kind;
    StringHeaderType third;
    const char* value;
  } cases[] = {
      {MessageIQBuilder::sendMemberToAdminMessage(g, nick, member), IQKeySetAdmin,
       StringHeaderTypeAffiliation, "admin"},
      {MessageIQBuilder::sendAdminToMemberMessage(g, nick, member), IQKeySetMember,
       StringHeaderTypeAffiliation, "member"},
      {MessageIQBuilder::sendKickMemberMessage(g, nick, member), IQKeyCancelMember,
       StringHeaderTypeRole, "none"},
  };
  for (const auto& c : cases) {
    const ProtoMessage pm = decodeFrame(c.bytes);
    EXPECT_EQ(pm.signaltype(), im_signal::iqRequest);
    EXPECT_EQ(pm.from(), "alice@im.test");
    EXPECT_EQ(pm.to(), "g1@muc.im.test");
    const auto iq = inner<IQMessage>(pm);
    EXPECT_EQ(iq.definedkey(), c.kind);
    EXPECT_EQ(iq.body().value(), "item");
    ASSERT_EQ(iq.body().headers_size(), 3);
    expectKeyed(iq.body().headers(0), "read_jid", "bob@im.test");
    expectHeader(iq.body().headers(1), StringHeaderTypeNick, "Bob");
    expectHeader(iq.body().headers(2), c.third, c.value);
  }
}

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

class AuthTest : public BuilderTest {
 protected:
  void SetUp() override {
    BuilderTest::SetUp();
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dir.path()));
    ZorviNavConfig::pubkey = QStringLiteral("pub.pem");
    QDir().mkpath(FileUtilDir());
  }
  void TearDown() override {
    qunsetenv("XDG_DATA_HOME");
    ZorviNavConfig::pubkey.clear();
    ZorviNavConfig::loginType = LoginType::sms;
    BuilderTest::TearDown();
  }
  static QString FileUtilDir() {
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/zorvi/zorvi");
  }
  void writeKey(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    ASSERT_EQ(PEM_write_bio_PUBKEY(bio, key), 1);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    QFile f(FileUtilDir() + QStringLiteral("/pub.pem"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data, n);
    BIO_free(bio);
  }
  static std::string decryptWith(EVP_PKEY* key, const QByteArray& cipher) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_decrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    std::size_t len = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(cipher.constData());
    EVP_PKEY_decrypt(ctx, nullptr, &len, in, std::size_t(cipher.size()));
    std::string out(len, '\0');
    const int rc = EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(out.data()), &len, in,
                                    std::size_t(cipher.size()));
    EVP_PKEY_CTX_free(ctx);
    out.resize(rc == 1 ? len : 0);
    return out;
  }
  peers::TempDir dir;
};

// Splits 0x00 user 0x00 secret out of an auth key.
std::pair<QByteArray, QByteArray> splitAuthKey(const std::string& authKey) {
  const QByteArray raw = QByteArray::fromBase64(
      QByteArray::fromStdString(authKey),
      QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
  EXPECT_EQ(raw.size() > 0 ? raw[0] : 'x', '\0');
  const qsizetype second = raw.indexOf('\0', 1);
  EXPECT_GT(second, 0);
  return {raw.mid(1, second - 1), raw.mid(second + 1)};
}

TEST_F(AuthTest, SmsLoginSendsTheTokenAsIs) {
  ZorviNavConfig::loginType = LoginType::sms;
  const ProtoMessage pm = decodeFrame(QCoro::waitFor(MessageBuilder::sendAuthWithKey(jid())));
  EXPECT_EQ(pm.signaltype(), im_signal::auth);
  EXPECT_EQ(pm.from(), "alice@im.test/V[1]_P[Mac]");
  const auto a = inner<AuthMessage>(pm);
  EXPECT_EQ(a.mechanism(), "PLAIN");
  EXPECT_FALSE(a.has_method() || a.has_msgid() || a.has_otherbody());
  const auto [user, secret] = splitAuthKey(a.authkey());
  EXPECT_EQ(user, "alice");
  EXPECT_EQ(secret, "s3cret");
}

TEST_F(AuthTest, PasswordLoginEnciphersTheJsonUnderThePublicKey) {
  std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_RSA_gen(1024));
  ASSERT_TRUE(key);
  writeKey(key.get());
  ZorviNavConfig::loginType = LoginType::password;
  const auto a =
      inner<AuthMessage>(decodeFrame(QCoro::waitFor(MessageBuilder::sendAuthWithKey(jid()))));
  const auto [user, secret] = splitAuthKey(a.authkey());
  EXPECT_EQ(user, "alice");
  const std::string plain = decryptWith(key.get(), QByteArray::fromBase64(secret));
  ASSERT_FALSE(plain.empty());
  const auto j = nlohmann::ordered_json::parse(plain);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it)
    keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "d", "p", "u"}));
  EXPECT_EQ(j["a"], "testapp");
  EXPECT_EQ(j["p"], "s3cret");
  EXPECT_EQ(j["u"], "alice");
  EXPECT_EQ(j["d"].get<std::string>().size(), 19u);  // yyyy-MM-dd HH:mm:ss
}

// Whether building the auth frame fails, seen from a caller that awaits it.
bool authFails(const QXmppJidModel& j) {
  bool threw = false;
  auto probe = [&]() -> QCoro::Task<void> {
    try {
      const QByteArray bytes = co_await MessageBuilder::sendAuthWithKey(j);
      (void)bytes;
    } catch (const std::exception&) {
      threw = true;
    }
  };
  QCoro::waitFor(probe());
  return threw;
}

TEST_F(AuthTest, MissingOrBrokenPublicKeyFails) {
  ZorviNavConfig::loginType = LoginType::password;
  EXPECT_TRUE(authFails(jid()));
  QFile f(FileUtilDir() + QStringLiteral("/pub.pem"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----\n");
  f.close();
  EXPECT_TRUE(authFails(jid()));
  // The SMS login needs no key file.
  ZorviNavConfig::loginType = LoginType::sms;
  EXPECT_FALSE(authFails(jid()));
}

TEST_F(AuthTest, NoUserGivesAnEmptyKey) {
  QXmppJidModel j = jid();
  j.user.reset();
  EXPECT_TRUE(QCoro::waitFor(MessageBuilder::pwd_key_plain(true, j)).isEmpty());
  EXPECT_TRUE(QCoro::waitFor(MessageBuilder::pwd_key_plain(false, j)).isEmpty());
}

}  // namespace
