#include "records/hzq_exp_obj.h"

#include "model/hzq_model_base.h"
#include "util/hzq_log.h"

namespace hzq {

void AppInfo::writeTo(analyticsquil::VorbWriter& os) const {
  os.write(processName, 0);
  os.write(cpuArchVersion, 1);
  os.write(processUUID, 2);
  os.write(processBaseAddr, 3);
  os.write(version, 4);
  os.write(reserved, 5);
}

void AppInfo::readFrom(analyticsquil::VorbReader& is) {
  resetDefautlt();
  is.read(processName, 0, false);
  is.read(cpuArchVersion, 1, false);
  is.read(processUUID, 2, false);
  is.read(processBaseAddr, 3, false);
  is.read(version, 4, false);
  is.read(reserved, 5, false);
}

void AppSession::writeTo(analyticsquil::VorbWriter& os) const {
  os.write(sessionId, 0);
  os.write(events, 1);
}

void AppSession::readFrom(analyticsquil::VorbReader& is) {
  resetDefautlt();
  is.read(sessionId, 0, false);
  is.read(events, 1, false);
}

void Attachment::writeTo(analyticsquil::VorbWriter& os) const {
  os.write(type, 0);
  os.write(fileName, 1);
  os.write(data, 2);
}

void Attachment::readFrom(analyticsquil::VorbReader& is) {
  resetDefautlt();
  is.read(type, 0, false);
  is.read(fileName, 1, false);
  is.read(data, 2, false);
}

void ExceptionUpload::writeTo(analyticsquil::VorbWriter& os) const {
  os.write(crashType, 0);
  os.write(cashTime, 1);
  os.write(exceptionType, 2);
  os.write(causedBy, 3);
  os.write(excepitonAddress, 4);
  os.write(threadName, 5);
  os.write(callStack, 6);
  os.write(allStacks, 7);
  os.write(expUid, 8);
  os.write(sessionInfo, 9);
  os.write(dcount, 10);
  os.write(userId, 11);
  os.write(deviceId, 12);
  os.write(appInfo, 13);
  os.write(appInfoList, 14);
  os.write(reservedAppInfoList, 15);
  os.write(attachmentList, 16);
  os.write(valueMap, 17);
  os.write(userMap, 18);
  os.write(gatewayIp, 19);
  os.write(reservedFlag, 20);
}

void ExceptionUpload::readFrom(analyticsquil::VorbReader& is) {
  resetDefautlt();
  is.read(crashType, 0, false);
  is.read(cashTime, 1, false);
  is.read(exceptionType, 2, false);
  is.read(causedBy, 3, false);
  is.read(excepitonAddress, 4, false);
  is.read(threadName, 5, false);
  is.read(callStack, 6, false);
  is.read(allStacks, 7, false);
  is.read(expUid, 8, false);
  is.read(sessionInfo, 9, false);
  is.read(dcount, 10, false);
  is.read(userId, 11, false);
  is.read(deviceId, 12, false);
  is.read(appInfo, 13, false);
  is.read(appInfoList, 14, false);
  is.read(reservedAppInfoList, 15, false);
  is.read(attachmentList, 16, false);
  is.read(valueMap, 17, false);
  is.read(userMap, 18, false);
  is.read(gatewayIp, 19, false);
  is.read(reservedFlag, 20, false);
}

}  // namespace hzq

// ---- HzqAppInfo ----

void HzqAppInfo::createPEXModel(hzq::AppInfo* out) const {
  assignText(out->processName, processName);
  assignText(out->cpuArchVersion, cpuArchVersion);
  assignText(out->processUUID, processUUID);
  assignText(out->processBaseAddr, processBaseAddr);
  assignText(out->version, version);
  if (endAddress)
    out->reserved["A39"] = *endAddress;
  if (path)
    out->reserved["A40"] = *path;
}

std::string HzqAppInfo::description() const {
  auto t = [](const std::optional<std::string>& s) { return s ? *s : "(null)"; };
  return t(processBaseAddr) + " " + t(processName) + " " + t(cpuArchVersion) + " <" +
         t(processUUID) + "> " + t(version);
}

void HzqAppInfo::encodeWithCoder(HzqArchiver& c) const {
  c.encode("processName", processName);
  c.encode("processUUID", processUUID);
  c.encode("cpuArchVersion", cpuArchVersion);
  c.encode("processBaseAddr", processBaseAddr);
  c.encode("version", version);
  c.encode("endAddress", endAddress);
  c.encode("path", path);
  HzqLocalObject::encodeWithCoder(c);
}

void HzqAppInfo::initWithCoder(const HzqUnarchiver& c) {
  c.decode("processName", processName);
  c.decode("processUUID", processUUID);
  c.decode("cpuArchVersion", cpuArchVersion);
  c.decode("processBaseAddr", processBaseAddr);
  c.decode("version", version);
  c.decode("endAddress", endAddress);
  c.decode("path", path);
  HzqLocalObject::initWithCoder(c);
}

// ---- HzqAppSession ----

void HzqAppSession::createPEXModel(hzq::AppSession* out) const {
  assignText(out->sessionId, sessionId);
  for (const auto& e : events)
    out->events.push_back(e);
}

void HzqAppSession::encodeWithCoder(HzqArchiver& c) const {
  c.encode("sessionId", sessionId);
  if (!events.empty())
    c.encode("events", events);
  HzqLocalObject::encodeWithCoder(c);
}

void HzqAppSession::initWithCoder(const HzqUnarchiver& c) {
  c.decode("sessionId", sessionId);
  c.decode("events", events);
  HzqLocalObject::initWithCoder(c);
}

// ---- HzqExpAttachment ----

void HzqExpAttachment::createPEXModel(hzq::Attachment* out) const {
  out->type = type;
  assignText(out->fileName, fileName);
  if (data)
    out->data = *data;
}

void HzqExpAttachment::encodeWithCoder(HzqArchiver& c) const {
  c.encode("type", type);
  c.encode("fileName", fileName);
  c.encode("data", data);
  HzqLocalObject::encodeWithCoder(c);
}

void HzqExpAttachment::initWithCoder(const HzqUnarchiver& c) {
  c.decode("type", type);
  c.decode("fileName", fileName);
  c.decode("data", data);
  HzqLocalObject::initWithCoder(c);
}

// ---- HzqExpObj ----

HzqExpObj::HzqExpObj() : gatewayIp(HzqModelBase::getDefualtAnaModel()->gatewayIP()) {}

void HzqExpObj::createPEXModel(hzq::ExceptionUpload* out) const {
  out->cashTime = cashTime;
  assignText(out->exceptionType, exceptionType);
  assignText(out->excepitonAddress, excepitonAddress);
  assignText(out->threadName, threadName);
  assignText(out->callStack, callStack);
  assignText(out->causedBy, causedBy);
  for (const auto& a : attachmentList) {
    if (!a)
      continue;
    hzq::Attachment w;
    a->createPEXModel(&w);
    out->attachmentList.push_back(std::move(w));
  }
  for (const auto& a : appInfoList) {
    if (!a)
      continue;
    hzq::AppInfo w;
    a->createPEXModel(&w);
    out->appInfoList.push_back(std::move(w));
  }
  // The main module goes out with its five texts only; its map stays empty.
  if (appInfo) {
    out->appInfo.processName = appInfo->processName.value_or("");
    out->appInfo.cpuArchVersion = appInfo->cpuArchVersion.value_or("");
    out->appInfo.processUUID = appInfo->processUUID.value_or("");
    out->appInfo.processBaseAddr = appInfo->processBaseAddr.value_or("");
    out->appInfo.version = appInfo->version.value_or("");
  }
  if (sessionInfo)
    sessionInfo->createPEXModel(&out->sessionInfo);
  out->dcount = dcount;
  assignText(out->crashType, crashType);
  assignText(out->userId, userId);
  assignText(out->deviceId, deviceId);
  assignText(out->expUid, expUid);
  for (const auto& [k, v] : valueMap)
    out->valueMap[k] = v;
  for (const auto& [k, v] : allStacks)
    out->allStacks[k] = v;
  for (const auto& [k, v] : userMap)
    out->userMap[k] = v;
  assignText(out->gatewayIp, gatewayIp);
}

void HzqExpObj::encodeWithCoder(HzqArchiver& c) const {
  c.encode("crashType", crashType);
  c.encode("cashTime", cashTime);
  c.encode("exceptionType", exceptionType);
  c.encode("excepitonAddress", excepitonAddress);
  c.encode("hash", hash);
  c.encode("threadName", threadName);
  c.encode("callStack", callStack);
  c.encode("causedBy", causedBy);
  c.encodeObject("appInfo", appInfo.get());
  if (!appInfoList.empty())
    c.encodeObjects("appInfoList", appInfoList);
  if (!attachmentList.empty())
    c.encodeObjects("attachmentList", attachmentList);
  if (!allStacks.empty())
    c.encode("allStacks", allStacks);
  if (!valueMap.empty())
    c.encode("valueMap", valueMap);
  if (!userMap.empty())
    c.encode("userMap", userMap);
  c.encode("userId", userId);
  c.encode("deviceId", deviceId);
  c.encode("expUid", expUid);
  c.encodeObject("sessionInfo", sessionInfo.get());
  c.encode("_gatewayIp", gatewayIp);
  HzqLocalObject::encodeWithCoder(c);
}

void HzqExpObj::initWithCoder(const HzqUnarchiver& c) {
  c.decode("crashType", crashType);
  c.decode("cashTime", cashTime);
  c.decode("exceptionType", exceptionType);
  c.decode("excepitonAddress", excepitonAddress);
  c.decode("hash", hash);
  c.decode("threadName", threadName);
  c.decode("callStack", callStack);
  c.decode("causedBy", causedBy);
  c.decodeObject("appInfo", appInfo);
  c.decodeObjects("appInfoList", appInfoList);
  c.decodeObjects("attachmentList", attachmentList);
  c.decode("allStacks", allStacks);
  c.decode("valueMap", valueMap);
  c.decode("userMap", userMap);
  c.decode("userId", userId);
  c.decode("deviceId", deviceId);
  c.decode("expUid", expUid);
  c.decodeObject("sessionInfo", sessionInfo);
  c.decode("_gatewayIp", gatewayIp);
  HzqLocalObject::initWithCoder(c);
}

// ---- HzqExceptionUploadPackage ----

void HzqExceptionUploadPackage::createPEXModel(std::vector<hzq::ExceptionUpload>* out) const {
  for (const auto& e : list) {
    if (!e)
      continue;
    hzq::ExceptionUpload w;
    e->createPEXModel(&w);
    out->push_back(std::move(w));
  }
}

void HzqExceptionUploadPackage::setDataToBuffer(analyticsquil::VorbWriter* out) const {
  if (!out) {
    hzq::logError("HzqExceptionUploadPackage setDataToBuffer meet nil jout");
    return;
  }
  std::vector<hzq::ExceptionUpload> wire;
  createPEXModel(&wire);
  out->write(wire, 0);
}
