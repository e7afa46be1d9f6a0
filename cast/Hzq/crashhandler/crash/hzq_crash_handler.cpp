#include "crash/hzq_crash_handler.h"

#include <execinfo.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>

#include "bundle/hzq_bundle_util.h"
#include "capture/hzq_sig_handler.h"
#include "crash/hzq_crash_data.h"
#include "crash/hzq_customized_exception.h"
#include "crypto/hzq_encrypt_util.h"
#include "device/hzq_device_util.h"
#include "model/hzq_model_base.h"
#include "persist/hzq_file_persist_handler.h"
#include "records/hzq_exp_obj.h"
#include "util/hzq_format.h"
#include "util/hzq_log.h"

namespace {

std::string trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos)
    return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
    text.replace(pos, from.size(), to);
  return text;
}

const char* kLastCrashReported = "last_crash_reported";
const char* kLastCrashTime = "last_crash_time";

}  // namespace

HzqCrashHandler* HzqCrashHandler::sharedInstance() {
  static HzqCrashHandler* h = new HzqCrashHandler;
  return h;
}

HzqCrashHandler::HzqCrashHandler() = default;

HzqCrashHandler::~HzqCrashHandler() {
  stopTimer();
}

HzqFilePersistHandler* HzqCrashHandler::persist() {
  return persist_ ? persist_ : HzqFilePersistHandler::sharedInstance();
}

void HzqCrashHandler::installHandler() {
  enabled = true;
  hzq::capture::refreshState();
  hzq::capture::setUserCallback(userCrashHandlerCallback);
  HzqSigHandler::sharedInstance()->install();
  HzqNSExpHandler::sharedInstance()->install();
  hzq::logAlways("Install exception handler %s, signal handler %s",
                 HzqNSExpHandler::sharedInstance()->checkHandler() ? "SUCCESS" : "FAILED",
                 HzqSigHandler::sharedInstance()->checkHandler() ? "SUCCESS" : "FAILED");
  // The life-cycle re-check comes through didReceiveAppLifeCycleEvent from the module's
  // life-cycle observer; the periodic one runs here: every 2 s, ten times.
  stopTimer();
  checkerCount = 0;
  std::lock_guard<std::mutex> l(timerLock_);
  timerStop_ = false;
  timer_ = std::thread([this] {
    std::unique_lock<std::mutex> lk(timerLock_);
    while (!timerStop_) {
      if (timerWake_.wait_for(lk, std::chrono::seconds(2), [this] { return timerStop_; }))
        break;
      lk.unlock();
      protectHandler(true);
      lk.lock();
      if (!enabled || checkerCount >= 10)
        break;
    }
  });
}

void HzqCrashHandler::stopTimer() {
  {
    std::lock_guard<std::mutex> l(timerLock_);
    timerStop_ = true;
  }
  timerWake_.notify_all();
  if (timer_.joinable() && timer_.get_id() != std::this_thread::get_id())
    timer_.join();
  else if (timer_.joinable())
    timer_.detach();
}

void HzqCrashHandler::uninstallHandler() {
  enabled = false;
  hzq::logInfo("Uninstall crash handler.");
  HzqNSExpHandler::sharedInstance()->uninstall();
  HzqSigHandler::sharedInstance()->uninstall();
}

void HzqCrashHandler::protectHandler(bool fromTimer) {
  if (!enabled)
    return;
  if (fromTimer)
    ++checkerCount;
  std::lock_guard<std::recursive_mutex> l(lock_);
  // The idle path keeps the module table current for the handler.
  hzq::capture::refreshModules();
  hzq::capture::refreshState();
  if (!HzqSigHandler::sharedInstance()->checkHandler()) {
    hzq::logInfo("Resume [ Signal Handler ]");
    HzqSigHandler::sharedInstance()->reset();
  }
  if (!HzqNSExpHandler::sharedInstance()->checkHandler()) {
    hzq::logInfo("Resume [ NSException Handler ]");
    HzqNSExpHandler::sharedInstance()->install();
  }
}

void HzqCrashHandler::didReceiveAppLifeCycleEvent(int64_t lastEvent) {
  if (lastEvent == 1 || lastEvent == 2)
    protectHandler(false);
}

void HzqCrashHandler::setCrashAccidentHappen(bool value) {
  hzq::capture::setCrashInProgress(value);
  // "HzqDidCrashLastSession" and the notification belong to the reporter's start-up and life
  // cycle; the record's own keys are written when it is saved.
}

bool HzqCrashHandler::isCrashAccidentHappen() const {
  return hzq::capture::crashInProgress();
}

void HzqCrashHandler::setExpMergeUpload(bool merge) {
  userMergeSet_ = true;
  userMerge_ = merge;
  hzq::capture::refreshState();
}

void HzqCrashHandler::setExpMergeStrategy(bool merge) {
  serverMerge_ = merge;
  hzq::capture::refreshState();
}

void HzqCrashHandler::appendSettingsTo(std::vector<hzq::raw::StateEntry>* entries) {
  for (const auto& n : includeShortNames)
    entries->push_back({'I', "", n});
  for (const auto& n : excludeShortNames)
    entries->push_back({'O', "", n});
  if (attachLog)
    entries->push_back({'H', "attachLog", attachLog->substr(0, 10240)});
  entries->push_back({'H', "merge", isExpMergeUpload() ? "1" : "0"});
  entries->push_back({'H', "lastClose", enableLastCloseRecord ? "1" : "0"});
}

void HzqCrashHandler::applySettings(const std::vector<hzq::raw::StateEntry>& entries) {
  includeShortNames.clear();
  excludeShortNames.clear();
  attachLog.reset();
  for (const auto& e : entries) {
    if (e.kind == 'I')
      includeShortNames.push_back(e.value);
    else if (e.kind == 'O')
      excludeShortNames.push_back(e.value);
    else if (e.kind == 'H' && e.key == "attachLog")
      attachLog = e.value;
    else if (e.kind == 'H' && e.key == "merge")
      setExpMergeUpload(e.value == "1");
    else if (e.kind == 'H' && e.key == "lastClose")
      enableLastCloseRecord = e.value == "1";
  }
}

bool HzqCrashHandler::isExpMergeUpload() const {
  return userMergeSet_ ? userMerge_ : serverMerge_;
}

void HzqCrashHandler::registCrashListerner(std::shared_ptr<HzqCrashListener> listener) {
  if (listener)
    listeners_.push_back(std::move(listener));
}

void HzqCrashHandler::persistLastCrashNeedReport(bool value) {
  HzqModelBase::getDefualtAnaModel()->persistKey(kLastCrashReported, value ? "1" : "0");
}

bool HzqCrashHandler::hasLastCrashNeedReport() {
  auto* m = HzqModelBase::getDefualtAnaModel();
  if (HzqModelBase::isVersionChanged()) {
    m->unSetKey(kLastCrashReported);
    return false;
  }
  auto v = m->getKey(kLastCrashReported);
  return v && *v == "1";
}

void HzqCrashHandler::persistLastCrashTime(int64_t ms) {
  if (ms < 1)
    return;
  HzqModelBase::getDefualtAnaModel()->persistKey(kLastCrashTime, std::to_string(ms));
}

int64_t HzqCrashHandler::getLastCrashTime() {
  auto* m = HzqModelBase::getDefualtAnaModel();
  if (HzqModelBase::isVersionChanged()) {
    m->unSetKey(kLastCrashTime);
    return 0;
  }
  auto v = m->getKey(kLastCrashTime);
  if (!v || v->empty() || v->find_first_not_of("0123456789") != std::string::npos)
    return 0;
  return std::strtoll(v->c_str(), nullptr, 10);
}

bool HzqCrashHandler::isLastCloseByCrash() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  if (!lastCloseKnown_) {
    lastCloseValue_ = hasLastCrashNeedReport();
    if (lastCloseValue_)
      persistLastCrashNeedReport(false);
    lastCloseKnown_ = true;
  }
  return lastCloseValue_;
}

void HzqCrashHandler::resetForTesting() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  lastCloseKnown_ = false;
  lastCloseValue_ = false;
  userMergeSet_ = userMerge_ = serverMerge_ = false;
  current_.reset();
  listeners_.clear();
}

std::vector<std::string> HzqCrashHandler::backtrace(int skip) {
  void* frames[128];
  int n = ::backtrace(frames, 128);
  std::vector<std::string> out;
  char** symbols = backtrace_symbols(frames, n);
  if (!symbols)
    return out;
  for (int i = std::max(skip, 0); i < n; ++i)
    if (symbols[i] && symbols[i][0])
      out.push_back(symbols[i]);
  std::free(symbols);
  return out;
}

namespace {
thread_local std::shared_ptr<HzqCrashData> t_customizedBeingBuilt;
}  // namespace

std::shared_ptr<HzqCrashData> HzqCrashHandler::customizedRecordBeingBuilt() {
  return t_customizedBeingBuilt;
}

bool HzqCrashHandler::crashHapped(std::shared_ptr<HzqCrashData> data) {
  struct Building {
    explicit Building(std::shared_ptr<HzqCrashData> d) {
      if (d && d->customizedException)
        t_customizedBeingBuilt = std::move(d);
    }
    ~Building() { t_customizedBeingBuilt.reset(); }
  } building(data);
  HzqCrashModelValues model = HzqCrashModelValues::fromModel(*HzqModelBase::getDefualtAnaModel());
  auto record = saveCrashData(std::move(data), model);
  if (record)
    for (const auto& l : listeners_)
      l->onCrashHappened(record);
  persist()->persistAllUserInfoDatas();
  return record != nullptr;
}

std::shared_ptr<HzqExpObj> HzqCrashHandler::generateExpUploadObj(const HzqCrashData& d,
                                                                 const HzqCrashModelValues& m) {
  hzq::logInfo("Generate crash object to upload");
  auto e = std::make_shared<HzqExpObj>();
  e->time = d.time;
  e->cashTime = m.serverTimeDelta != 0 ? d.time + m.serverTimeDelta : d.time;
  e->crashType = "100";
  if (d.customizedException && d.exp)
    e->crashType = d.exp->crashType();
  e->exceptionType = d.type;
  e->excepitonAddress = d.address;
  std::string threadId = "err";
  if (d.ocThreadInfo)
    threadId = d.ocThreadInfo->getCurrThreadUUID();
  else if (d.crashThreadInfo)
    threadId = d.crashThreadInfo->getCurrThreadUUID();
  e->hash = HzqEncryptUtil::MD5(m.appId + m.appVersion + d.type.value_or("") + threadId);
  e->expUid = HzqDeviceUtil::generateUUID();
  if (d.crashThreadInfo)
    e->threadName = std::to_string(d.crashThreadInfo->threadIndex);
  std::string stack = d.crashStack();
  if (d.objcMsgData && stack.find("objc_msgSend") != std::string::npos)
    stack = replaceAll(stack, "objc_msgSend", "objc_msgSend (" + trimmed(*d.objcMsgData) + ")");
  e->callStack = stack;
  e->causedBy = d.error.value_or("nil");
  auto app = std::make_shared<HzqAppInfo>();
  app->processName = !m.processName.empty() ? m.processName : d.processName.value_or("");
  app->processUUID = !m.executableUUID.empty() ? m.executableUUID : d.processUUID.value_or("");
  app->cpuArchVersion = !m.executableArch.empty() ? m.executableArch : d.processArch.value_or("");
  app->processBaseAddr =
      !m.executableBaseAddress.empty() ? m.executableBaseAddress : d.processAddr.value_or("");
  app->version = m.appVersion;
  e->appInfo = app;
  e->allStacks.clear();
  auto session = std::make_shared<HzqAppSession>();
  session->sessionId = m.sessionId;
  session->events = d.sessionEvents;
  e->sessionInfo = session;
  for (const auto& b : d.crashBinInfos) {
    if (!b)
      continue;
    auto a = std::make_shared<HzqAppInfo>();
    a->processName = b->processName;
    a->processUUID = b->processUUID;
    a->cpuArchVersion = b->processArch;
    a->processBaseAddr = b->processAddr;
    e->appInfoList.push_back(a);
  }
  auto& v = e->valueMap;
  v = hzqDeviceValues(m);
  if (!m.country.empty())
    v["A17"] = m.country;
  if (!m.idfv.empty())
    v["A4"] = m.idfv;
  if (d.registerDatas) {
    std::string regs = *d.registerDatas;
    if (d.objcMsgData)
      regs += "\nx-detect: " + *d.objcMsgData + "\n";
    v["A35"] = regs;
  }
  v["A18"] = std::to_string(m.startTime);
  v["A19"] = std::to_string(m.resumeTime);
  v["A20"] = std::to_string(m.backGroundTime);
  e->userId = m.userid;
  e->deviceId = m.openudid;
  e->gatewayIp = m.gatewayIP;
  e->attachmentList.clear();
  if (d.crashlog) {
    auto att = std::make_shared<HzqExpAttachment>();
    att->type = 11;
    att->fileName = "crash.log";
    att->data = std::vector<char>(d.crashlog->begin(), d.crashlog->end());
    e->attachmentList.push_back(att);
  }
  e->userMap = d.userMaps;
  return e;
}

std::shared_ptr<HzqExpObj> HzqCrashHandler::saveCrashData(std::shared_ptr<HzqCrashData> data,
                                                          const HzqCrashModelValues& m) {
  lastSaveNotWritten_ = false;
  if (!data || !data->type)
    return nullptr;
  hzq::logInfo("Save crash data.");
  persistLastCrashTime(data->time);
  if (enableLastCloseRecord)
    persistLastCrashNeedReport(true);
  const auto& names = data->crashStackShortNames;
  if (!includeShortNames.empty() && !names.empty()) {
    bool pass = false;
    for (const auto& n : names)
      for (const auto& inc : includeShortNames)
        if (n.find(inc) != std::string::npos) {
          hzq::logInfo("crash stack contains include shortname %s, will log crash", n.c_str());
          pass = true;
        }
    if (!pass)
      return nullptr;
  }
  if (!excludeShortNames.empty() && !names.empty()) {
    for (const auto& n : names)
      for (const auto& exc : excludeShortNames)
        if (n.find(exc) != std::string::npos) {
          hzq::logWarn("crash stack contains exclude shortname %s, will not log crash", n.c_str());
          return nullptr;
        }
  }
  // The signal path's callback runs in the crashing process once the crash is on disk (the
  // capture layer calls it); only the in-process customised path would come here with one.
  auto record = generateExpUploadObj(*data, m);
  current_ = record;
  record->userMap = data->userMaps;
  if (attachLog)
    record->valueMap["attachDatas"] = attachLog->substr(0, 10240);
  std::map<std::string, std::string> scene = data->sceneData();
  for (const auto& [k, v] : scene)
    record->valueMap[k] = v;
  for (const auto& [k, v] : m.extras)
    record->valueMap[k] = v;
  if (m.componentInfos)
    record->valueMap["C04_SDK_INFO"] = *m.componentInfos;
  std::shared_ptr<HzqExpObj> stored = record;
  const bool kept = persistCrashToFile(&stored);
  bool ok = kept && persist()->updateOneCrash(*stored);
  hzq::logInfo("Save crash data %s", ok ? "SUCCESS" : "FAIL");
  if (!kept) {
    lastSaveNotWritten_ = true;
    return nullptr;
  }
  return stored;
}

bool HzqCrashHandler::persistCrashToFile(std::shared_ptr<HzqExpObj>* record) {
  auto* p = persist();
  if (!isExpMergeUpload())
    return p->saveOneCrash(**record);
  auto old = p->getCrashWithMd5((*record)->hash.value_or(""));
  if (!old)
    return p->saveOneCrash(**record);
  old->expUid = (*record)->expUid;
  std::shared_ptr<HzqExpAttachment> times;
  for (const auto& a : old->attachmentList)
    if (a && a->fileName && *a->fileName == "crash_times.log") {
      times = a;
      break;
    }
  if (times) {
    std::string text = times->data ? std::string(times->data->begin(), times->data->end()) : "";
    text += ";" + std::to_string((*record)->cashTime);
    times->data = std::vector<char>(text.begin(), text.end());
    hzq::logInfo("udpate creash times attch ");
  } else {
    auto a = std::make_shared<HzqExpAttachment>();
    a->type = 11;
    a->fileName = "crash_times.log";
    std::string text = std::to_string((*record)->cashTime);
    a->data = std::vector<char>(text.begin(), text.end());
    old->attachmentList.push_back(a);
    hzq::logInfo("create creash times attch ");
  }
  const std::string& type = (*record)->crashType.value_or("");
  old->crashType = type == "104" || type == "204" ? "204" : "200";
  old->dcount += 1;
  *record = old;
  hzq::logInfo("merge save one crash with %zu attaches ", old->attachmentList.size());
  return p->updateOneCrash(*old);
}
