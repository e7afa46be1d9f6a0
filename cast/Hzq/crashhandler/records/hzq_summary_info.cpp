#include "records/hzq_summary_info.h"

#include <ctime>

#include "util/hzq_log.h"

namespace hzq {

void SummaryInfo::writeTo(analyticsquil::VorbWriter& os) const {
  os.write(startTime, 0);
  os.write(startType, 1);
  os.write(userid, 2);
  os.write(proc, 3);
  os.write(sessionId, 4);
  os.write(valueMap, 5);
  os.write(gatewayIp, 6);
  os.write(coldStart, 7);
}

void SummaryInfo::readFrom(analyticsquil::VorbReader& is) {
  resetDefautlt();
  is.read(startTime, 0, false);
  is.read(startType, 1, false);
  is.read(userid, 2, false);
  is.read(proc, 3, false);
  is.read(sessionId, 4, false);
  is.read(valueMap, 5, false);
  is.read(gatewayIp, 6, false);
  is.read(coldStart, 7, false);
}

void UserInfoPackage::writeTo(analyticsquil::VorbWriter& os) const {
  os.write(type, 0);
  os.write(proceName, 1);
  os.write(deviceId, 2);
  os.write(summaryInfos, 3);
  os.write(valueMap, 4);
}

void UserInfoPackage::readFrom(analyticsquil::VorbReader& is) {
  resetDefautlt();
  is.read(type, 0, false);
  is.read(proceName, 1, false);
  is.read(deviceId, 2, false);
  is.read(summaryInfos, 3, false);
  is.read(valueMap, 4, false);
}

}  // namespace hzq

namespace {

std::string mapText(const std::optional<std::map<std::string, std::string>>& m) {
  if (!m)
    return "(null)";
  std::string s = "{";
  for (const auto& [k, v] : *m)
    s += "\n    " + k + " = " + v + ";";
  return s + (m->empty() ? "}" : "\n}");
}

const char* summaryText(const std::optional<std::string>& s) {
  return s ? s->c_str() : "(null)";
}

}  // namespace

void HzqSummaryInfo::createPEXModel(hzq::SummaryInfo* out) const {
  out->startTime = startTime;
  out->startType = static_cast<int8_t>(startType & 0xFF);
  assignText(out->userid, userid);
  assignText(out->proc, proc);
  assignText(out->sessionId, sessionId);
  assignText(out->gatewayIp, gatewayIp);
  out->coldStart = coldStart ? 1 : 0;
  if (valueMap)
    for (const auto& [k, v] : *valueMap)
      out->valueMap[k] = v;
}

std::string HzqSummaryInfo::description() const {
  // The start as a date, in UTC like the platform's own date description.
  time_t secs = static_cast<time_t>(startTime / 1000);
  struct tm t {};
  gmtime_r(&secs, &t);
  char date[40];
  strftime(date, sizeof(date), "%Y-%m-%d %H:%M:%S +0000", &t);
  return std::string("Summary :\nuser id : ") + summaryText(userid) +
         " \nprocess : " + summaryText(proc) + " \nstarttype : " + std::to_string(startType) +
         " \nstarttime : " + date + " \ncolodstart: " + (coldStart ? "1" : "0") +
         "\nValueMap:" + mapText(valueMap) + "\n";
}

void HzqSummaryInfo::encodeWithCoder(HzqArchiver& c) const {
  c.encode("startTime", startTime);
  c.encode("startType", startType);
  c.encode("_userid", userid);
  c.encode("proc", proc);
  c.encode("sessionId", sessionId);
  c.encode("_gatewayIp", gatewayIp);
  c.encode("_coldStart", coldStart);
  c.encode("_valueMap", valueMap);
  HzqLocalObject::encodeWithCoder(c);
}

void HzqSummaryInfo::initWithCoder(const HzqUnarchiver& c) {
  c.decode("startTime", startTime);
  c.decode("startType", startType);
  c.decode("_userid", userid);
  c.decode("proc", proc);
  c.decode("sessionId", sessionId);
  c.decode("_gatewayIp", gatewayIp);
  c.decode("_coldStart", coldStart);
  c.decode("_valueMap", valueMap);
  HzqLocalObject::initWithCoder(c);
}

void HzqUserInfoPackage::createPEXModel(hzq::UserInfoPackage* out) const {
  out->type = static_cast<int8_t>(type & 0xFF);
  assignText(out->deviceId, deviceId);
  assignText(out->proceName, proceName);
  for (const auto& s : summaryInfos) {
    if (!s)
      continue;
    hzq::SummaryInfo w;
    s->createPEXModel(&w);
    out->summaryInfos.push_back(std::move(w));
  }
  if (valueMap)
    for (const auto& [k, v] : *valueMap)
      out->valueMap[k] = v;
}

void HzqUserInfoPackage::setDataToBuffer(analyticsquil::VorbWriter* out) const {
  if (!out) {
    hzq::logError("HzqUserInfoPackage setDataToBuffer meet nil jout");
    return;
  }
  hzq::UserInfoPackage wire;
  createPEXModel(&wire);
  wire.writeTo(*out);
}

std::string HzqUserInfoPackage::description() const {
  std::string list = "(";
  for (const auto& s : summaryInfos)
    if (s)
      list += "\n" + s->description();
  list += ")";
  return std::string("UserInfo :\ndevice id : ") + summaryText(deviceId) +
         " \nprocess : " + summaryText(proceName) + " \nvalueMap : " + mapText(valueMap) +
         " \nsummary : " + list;
}
