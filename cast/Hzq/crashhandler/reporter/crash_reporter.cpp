#include "reporter/crash_reporter.h"

#include <algorithm>

#include "crash/hzq_crash_handler.h"
#include "model/hzq_model_base.h"
#include "reporter/hzq_app_lifecycle_manager.h"
#include "reporter/hzq_crash_module.h"
#include "upload/hzq_crash_upload_handler.h"
#include "util/hzq_log.h"

namespace {

bool validText(const std::optional<std::string>& s) {
  return s && !s->empty();
}

std::string trimmed(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos)
    return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

CrashReporter* CrashReporter::sharedInstance() {
  static CrashReporter* const instance = new CrashReporter();
  return instance;
}

bool CrashReporter::installWithAppkey(const std::string& appKey,
                                      const std::string& groupIdentifier) {
  applicationGroupIdentifier = groupIdentifier;
  return installWithAppkey(appKey);
}

bool CrashReporter::installWithAppkey(const std::string& appKey) {
  std::lock_guard<std::mutex> g(lock_);
  if (installed_) {
    hzq::logWarn("sdk has been initialized");
    return false;
  }
  std::string noSpaces = appKey;
  noSpaces.erase(std::remove(noSpaces.begin(), noSpaces.end(), ' '), noSpaces.end());
  if (noSpaces.empty()) {
    hzq::logAlways("<Warning> Fenzo: Invalid app id [%s]", appKey.c_str());
    return false;
  }
  if (isDebuggerAttached()) {
    hzq::logAlways(
        "\n<INFO> HZQ: Crash reporting service is DISABLED due to the Xcode Debugger "
        "attached.\n<提醒> HZQ: 检测到Xcode调试器正在工作，崩溃捕获功能将不会启动。\n");
    return false;
  }
  installed_ = true;
  HzqModelBase* model = HzqModelBase::getDefualtAnaModel();
  model->setAppId(trimmed(appKey));
  hzq::logAlways("Init sdk[%s] with appid:[%s], bundle:[%s, %s], device:[%s, %s]",
                 model->sdkVersion.c_str(), model->appId().c_str(), model->bundleId.c_str(),
                 model->appVersion.c_str(), model->hardwareModel.c_str(), model->osVer.c_str());
  model->checkVer();
  HzqCrashModule::sharedInstance()->enableModule();
  HzqCrashUploadHandler::sharedInstance()->uploadCrashes();
  HzqAppLifecycleManager::sharedManager()->start();
  return true;
}

void CrashReporter::uninstall() {
  std::lock_guard<std::mutex> g(lock_);
  if (!installed_) {
    hzq::logWarn("crash reporter already uninstalled.");
    return;
  }
  hzq::logInfo("crash reporter uninstalling...");
  HzqCrashModule::sharedInstance()->disableModule();
  installed_ = false;
}

bool CrashReporter::isInstalled() const {
  std::lock_guard<std::mutex> g(lock_);
  return installed_;
}

void CrashReporter::setUserId(const std::optional<std::string>& userId) {
  HzqModelBase* model = HzqModelBase::getDefualtAnaModel();
  if (!validText(userId) || *userId == model->userid)
    return;
  model->userid = *userId;
  HzqCrashModule::sharedInstance()->insertUserChangeSm();
}

void CrashReporter::setDeviceId(const std::optional<std::string>& deviceId) {
  HzqModelBase* model = HzqModelBase::getDefualtAnaModel();
  if (!validText(deviceId) || *deviceId == model->openudid())
    return;
  model->setOpenudid(*deviceId);
  HzqCrashModule::sharedInstance()->insertUserChangeSm();
}

void CrashReporter::setChannel(const std::optional<std::string>& channel) {
  if (validText(channel))
    HzqModelBase::getDefualtAnaModel()->channel = *channel;
}

void CrashReporter::setBundleId(const std::optional<std::string>& bundleId) {
  if (validText(bundleId))
    HzqModelBase::getDefualtAnaModel()->bundleId = *bundleId;
}

void CrashReporter::setBundleVer(const std::optional<std::string>& version) {
  if (!validText(version))
    return;
  HzqModelBase* model = HzqModelBase::getDefualtAnaModel();
  model->appVersion = *version;
  model->checkVer();
}

std::string CrashReporter::deviceIdentifier() {
  return HzqModelBase::getDefualtAnaModel()->openudid();
}

std::string CrashReporter::sdkVersion() {
  return HzqModelBase::getDefualtAnaModel()->sdkVersion;
}

void CrashReporter::setUserCrashHandlerCallback(int (*callback)()) {
  HzqCrashHandler::sharedInstance()->userCrashHandlerCallback = callback;
}

void CrashReporter::setAttachLog(const std::optional<std::string>& text) {
  if (text)
    HzqCrashHandler::sharedInstance()->attachLog = text;
}

void CrashReporter::enableLog(bool on) {
  hzq::setLogLevel(on ? 5 : 0);
}

void CrashReporter::setExpMergeUpload(bool merge) {
  HzqCrashHandler::sharedInstance()->setExpMergeUpload(merge);
}

bool CrashReporter::checkAndUpload() {
  return HzqCrashUploadHandler::sharedInstance()->uploadCrashes();
}

void CrashReporter::enableAppTransportSecurity(bool on) {
  HzqCrashModule::sharedInstance()->ATSEnabled = on;
  if (!on)
    hzq::logAlways("App Transport Security: %s", "DISABLE");
}

void CrashReporter::enableUnexpectedTerminatingDetection(bool on) {
  HzqCrashModule::sharedInstance()->appUnexpectedTerminatingDetectionEnabled = on;
}

void CrashReporter::setSigkillReportCallback(const char* (*callback)()) {
  HzqCrashModule::sharedInstance()->sigkillReportCallback = callback;
}

bool CrashReporter::isDebuggerAttached() {
  return HzqCrashModule::isDebuggerAttached();
}

void CrashReporter::resetForTesting() {
  std::lock_guard<std::mutex> g(lock_);
  installed_ = false;
  applicationGroupIdentifier.reset();
}
