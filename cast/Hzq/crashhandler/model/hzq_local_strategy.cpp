#include "model/hzq_local_strategy.h"

#include <cctype>
#include <cinttypes>

#include "util/hzq_log.h"
#include "util/hzq_settings.h"

namespace hzq {

void HzqSecurity::writeTo(analyticsquil::VorbWriter& os) const {
  os.write(encKey, 0);
  os.write(encPubKey, 1);
}

void HzqSecurity::readFrom(analyticsquil::VorbReader& is) {
  resetDefautlt();
  is.read(encKey, 0, true);
  is.read(encPubKey, 1, true);
}

void HzqSecurity::resetDefautlt() {
  encKey.clear();
  encPubKey.clear();
}

void HzqStrategy::writeTo(analyticsquil::VorbWriter& os) const {
  os.write(enable, 0);
  os.write(userInfoEnable, 1);
  os.write(queryEnable, 2);
  os.write(url, 3);
  os.write(expUrl, 4);
  os.write(security, 5);
  os.write(valueMap, 6);
  os.write(strategylastUpdateTime, 7);
  os.write(httpsUrl, 8);
  os.write(httpsExpUrl, 9);
}

void HzqStrategy::readFrom(analyticsquil::VorbReader& is) {
  resetDefautlt();
  is.read(enable, 0, true);
  is.read(userInfoEnable, 1, true);
  is.read(queryEnable, 2, true);
  is.read(url, 3, false);
  is.read(expUrl, 4, false);
  is.read(security, 5, false);
  is.read(valueMap, 6, false);
  is.read(strategylastUpdateTime, 7, false);
  is.read(httpsUrl, 8, false);
  is.read(httpsExpUrl, 9, false);
}

void HzqStrategy::resetDefautlt() {
  enable = userInfoEnable = queryEnable = true;
  url.clear();
  expUrl.clear();
  httpsUrl.clear();
  httpsExpUrl.clear();
  strategylastUpdateTime = 0;
}

}  // namespace hzq

namespace {
const char* yesNo(bool b) {
  return b ? "YES" : "NO";
}
std::string strategyText(const std::optional<std::string>& s) {
  return s ? *s : "(null)";
}
}  // namespace

bool hzqBoolValue(const std::string& t) {
  size_t i = 0;
  while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i])))
    ++i;
  if (i < t.size() && (t[i] == '+' || t[i] == '-'))
    ++i;
  while (i < t.size() && t[i] == '0')
    ++i;
  if (i >= t.size())
    return false;
  char c = t[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

HzqLocalStrategy::HzqLocalStrategy()
    : encKey(hzq::moduleSettings().payloadKey),
      encPubKey(hzq::moduleSettings().replyKey),
      url(""),
      expUrl(""),
      valueMap(std::map<std::string, std::string>{{"B1", "1"}}),
      httpsUrl(hzq::defaultUploadUrl()),
      httpsExpUrl(hzq::defaultUploadUrl()) {}

void HzqLocalStrategy::initLocalObjWithPexBuffer(analyticsquil::VorbReader* stream) {
  if (!stream)
    return;
  hzq::HzqStrategy s;
  try {
    s.readFrom(*stream);
  } catch (const analyticsquil::VorbDecodeException& e) {
    hzq::logError("strategy processing occur error: %s", e.what());
    return;
  }
  enable = s.enable;
  userInfoEnable = s.userInfoEnable;
  queryEnable = s.queryEnable;
  url = utf8Text(s.url);
  expUrl = utf8Text(s.expUrl);
  encKey = utf8Text(s.security.encKey);
  encPubKey = utf8Text(s.security.encPubKey);
  strategylastUpdateTime = s.strategylastUpdateTime;
  httpsUrl = utf8Text(s.httpsUrl);
  httpsExpUrl = utf8Text(s.httpsExpUrl);
  std::map<std::string, std::string> m;
  for (const auto& [k, v] : s.valueMap)
    if (isValidUtf8(k) && isValidUtf8(v))
      m.emplace(k, v);
  valueMap = std::move(m);
  hzq::logInfo("ResponsePackage.sBuffer: [%d, %d, %d], %" PRId64
               ", url=%s, expUrl=%s, httpsUrl=%s, httpsExpUrl=%s",
               enable, userInfoEnable, queryEnable, strategylastUpdateTime,
               strategyText(url).c_str(), strategyText(expUrl).c_str(),
               strategyText(httpsUrl).c_str(), strategyText(httpsExpUrl).c_str());
}

void HzqLocalStrategy::repairAddresses(const HzqLocalStrategy& current) {
  auto isHttps = [](const std::optional<std::string>& a) {
    if (!a || a->size() < 6)
      return false;
    std::string head = a->substr(0, 6);
    for (auto& c : head)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return head == "https:";
  };
  for (auto [mine, theirs] :
       {std::pair{&url, &current.url}, std::pair{&expUrl, &current.expUrl},
        std::pair{&httpsUrl, &current.httpsUrl}, std::pair{&httpsExpUrl, &current.httpsExpUrl}}) {
    if (!isHttps(*mine))
      *mine = *theirs;
  }
}

bool HzqLocalStrategy::isEqual(const HzqLocalStrategy* other) const {
  if (other == this)
    return true;
  if (!other)
    return false;
  if (enable != other->enable || userInfoEnable != other->userInfoEnable ||
      queryEnable != other->queryEnable)
    return false;
  auto same = [](const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a && b && *a == *b;
  };
  if (!same(url, other->url) || !same(expUrl, other->expUrl) || !same(encKey, other->encKey) ||
      !same(encPubKey, other->encPubKey))
    return false;
  if (strategylastUpdateTime != other->strategylastUpdateTime)
    return false;
  if (!valueMap || !other->valueMap)
    return false;
  return *valueMap == *other->valueMap;
}

std::string HzqLocalStrategy::reasonDesc(const std::optional<std::string>& status) const {
  const std::string& site = hzq::moduleSettings().webSite;
  if (status == "IN_BLACK_LIST")
    return "Appid is in black list,please contact " + site + " for more infomation";
  if (status == "VERSION_DELETE")
    return "Current App Version is deleted,please contact " + site + " for more infomation";
  if (status == "NOT_REGISTER")
    return "Appid is not registered,register your app at " + site;
  return "Unknown Reason";
}

std::string HzqLocalStrategy::description(const std::optional<std::string>& strategyStatus) const {
  bool block = true;
  if (valueMap) {
    auto it = valueMap->find("B1");
    if (it != valueMap->end())
      block = hzqBoolValue(it->second);
  }
  std::string tail;
  if (!enable)
    tail = "\nInfomation:" + reasonDesc(strategyStatus) + "\n\n";
  return "StrategyUpdateTime: " + std::to_string(strategylastUpdateTime) +
         ", Crash Report Enable: " + yesNo(enable) + ", Block Monitor Enable: " + yesNo(block) +
         ", Analytics Enable: " + yesNo(userInfoEnable) + ", " + tail;
}

std::string HzqLocalStrategy::debugDescription() const {
  std::string map = "{";
  if (valueMap)
    for (const auto& [k, v] : *valueMap)
      map += k + " = " + v + "; ";
  map += "}";
  return std::to_string(strategylastUpdateTime) + " " + map + " " + std::to_string(enable) + " " +
         std::to_string(userInfoEnable);
}

void HzqLocalStrategy::encodeWithCoder(HzqArchiver& coder) const {
  coder.encode("encKey", encKey);
  coder.encode("encPubKey", encPubKey);
  coder.encode("enable", enable);
  coder.encode("userInfoEnable", userInfoEnable);
  coder.encode("queryEnable", queryEnable);
  coder.encode("_url", url);
  coder.encode("_expUrl", expUrl);
  coder.encode("valueMap", valueMap);
  coder.encode("_strategylastUpdateTime", strategylastUpdateTime);
  coder.encode("_httpsUrl", httpsUrl);
  coder.encode("_httpsExpUrl", httpsExpUrl);
  HzqLocalObject::encodeWithCoder(coder);
}

void HzqLocalStrategy::initWithCoder(const HzqUnarchiver& coder) {
  coder.decode("encKey", encKey);
  coder.decode("encPubKey", encPubKey);
  coder.decode("enable", enable);
  coder.decode("userInfoEnable", userInfoEnable);
  coder.decode("queryEnable", queryEnable);
  coder.decode("_url", url);
  coder.decode("_expUrl", expUrl);
  coder.decode("valueMap", valueMap);
  coder.decode("_strategylastUpdateTime", strategylastUpdateTime);
  coder.decode("_httpsUrl", httpsUrl);
  coder.decode("_httpsExpUrl", httpsExpUrl);
  HzqLocalObject::initWithCoder(coder);
}
