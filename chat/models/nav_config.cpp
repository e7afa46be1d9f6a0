#include "models/nav_config.h"

#include "models/json_read.h"

using namespace json_read;

NavConfig NavConfig::fromJson(const J& doc) {
  if (!doc.is_object())
    wrongType("navigation document", "an object");
  NavConfig c;
  if (const J* o = object(doc, "public_key")) {
    PublicKey k;
    k.rsaPubKeyShortkey = text(*o, "rsa_pub_key_shortkey");
    k.rsaPubKeyFullkey = text(*o, "rsa_pub_key_fullkey");
    k.pubKeyFullkey = text(*o, "pub_key_fullkey");
    k.pubKeyShortkey = text(*o, "pub_key_shortkey");
    c.publicKey = k;
  }
  if (const J* o = object(doc, "imConfig")) {
    ImConfig m;
    m.foundConfigUrl = text(*o, "foundConfigUrl");
    m.mail = text(*o, "mail");
    m.showOa = flag(*o, "showOA");
    m.uploadLog = text(*o, "uploadLog");
    m.rsaEncodeType = integer(*o, "RsaEncodeType");
    c.imConfig = m;
  }
  if (const J* o = object(doc, "tip")) {
    Tip t;
    t.loginFail = text(*o, "login_fail");
    c.tip = t;
  }
  if (const J* o = object(doc, "threshold")) {
    Threshold t;
    t.messageForward = integer(*o, "messageForward");
    t.codeMessage = integer(*o, "codeMessage");
    c.threshold = t;
  }
  if (const J* o = object(doc, "baseaddess")) {
    Baseaddess b;
    b.domain = text(*o, "domain");
    b.shareurl = text(*o, "shareurl");
    b.httpurl = text(*o, "httpurl");
    b.leaderurl = text(*o, "leaderurl");
    b.domainhost = text(*o, "domainhost");
    b.socketurl = text(*o, "socketurl");
    b.javaurl = text(*o, "javaurl");
    b.pubkey = text(*o, "pubkey");
    b.fileurl = text(*o, "fileurl");
    b.mobileurl = text(*o, "mobileurl");
    b.host = text(*o, "host");
    b.port = integer(*o, "port");
    c.baseaddess = b;
  }
  if (const J* o = object(doc, "ability")) {
    Ability a;
    a.newSearchurl = text(*o, "new_searchurl");
    c.ability = a;
  }
  if (const J* o = object(doc, "LaunchAdData"))
    c.launchAdData = LaunchAdData::fromJson(*o);
  if (const J* l = member(doc, "debug_personnel")) {
    if (!l->is_array())
      wrongType("debug_personnel", "a list");
    QStringList names;
    for (const auto& e : *l) {
      if (!e.is_string())
        wrongType("debug_personnel", "a list of texts");
      names << QString::fromStdString(e.get<std::string>());
    }
    c.debugPersonnel = names;
  }
  return c;
}
