#include "crash/hzq_crash_log.h"

#include <sys/time.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>

#include "crash/hzq_collectors.h"
#include "crash/hzq_crash_data.h"
#include "crash/hzq_crash_model.h"
#include "device/hzq_device_util.h"
#include "util/hzq_log.h"
#include "util/hzq_settings.h"

namespace {

std::string hzqLogFmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string hzqLogFmt(const char* f, ...) {
  va_list ap;
  va_start(ap, f);
  va_list copy;
  va_copy(copy, ap);
  int n = vsnprintf(nullptr, 0, f, copy);
  va_end(copy);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0)
    vsnprintf(out.data(), out.size() + 1, f, ap);
  va_end(ap);
  return out;
}

const char* orNull(const std::optional<std::string>& s) {
  return s ? s->c_str() : "(null)";
}

}  // namespace

std::string crashLogText(const HzqCrashData& r,
                         const HzqCrashModelValues& m,
                         int64_t nowMs,
                         const std::string& dateText,
                         const std::string& resourcePath) {
  std::string t;
  t += hzqLogFmt("Handler: %s\n\n", orNull(r.handler));
  t += hzqLogFmt("Hardware Model: %s\n", m.hardwareModel.c_str());
  t += hzqLogFmt("Process: %s [%lu]\n", m.processName.c_str(),
                 static_cast<unsigned long>(m.processId));
  t += hzqLogFmt("Path: %s\n", resourcePath.c_str());
  t += hzqLogFmt("Identifier: %s\n", m.bundleId.c_str());
  t += hzqLogFmt("Version: %s\n", m.appVersion.c_str());
  t += "Code Type: X86_64\n";
  t += hzqLogFmt("Parent Process: %s [%lu]\n\n", m.parentProcName.c_str(),
                 static_cast<unsigned long>(m.parentProcId));
  t += hzqLogFmt("Date/Time: %s\n", dateText.c_str());
  t += hzqLogFmt("OS Version: %s\n", m.osVer.c_str());
  t += "Report Version: 11\n\n";
  auto timeLine = [&](int64_t ms, const char* label) {
    if (ms <= 0)
      return;
    std::string text = HzqDeviceUtil::getFullTimeStrBy(ms / 1000);
    if (!text.empty())
      t += hzqLogFmt("%s: %s\n", label, text.c_str());
  };
  timeLine(m.startTime, "SDK start time");
  timeLine(m.backGroundTime, "SDK enter background time");
  timeLine(m.resumeTime, "SDK resume time");
  if (m.serverTimeDelta != 0)
    t += hzqLogFmt("SDK server time delta: %" PRId64 " s\n", m.serverTimeDelta / 1000);
  int64_t since = m.lastRecordTime > 0 ? m.lastRecordTime : m.startTime;
  t += hzqLogFmt("last record time delta : %" PRId64 " ms\n", nowMs - since);
  if (!m.sdkVersion.empty())
    t += hzqLogFmt("KVB SDK Version: %s\n", m.sdkVersion.c_str());
  if (!m.userid.empty())
    t += hzqLogFmt("KVB Registed Uin : %s\n", m.userid.c_str());
  if (!m.openudid.empty())
    t += hzqLogFmt("KVB DeviceId: %s\n", m.openudid.c_str());
  if (!m.pIdentity.empty())
    t += hzqLogFmt("KVB CI UUID: %s\n", m.pIdentity.c_str());
  t += hzqLogFmt("KVB APP KEY: %s\n\n", m.appId.c_str());
  if (r.crashOnceMore && !r.lastExceptionInfo.empty())
    t += hzqLogFmt("Last Exception :\n%s\n------\n\n", r.lastExceptionInfo.c_str());
  if (r.ocThreadInfo)
    t += "Last Exception Backtrace :\n" + r.ocThreadInfo->getCurrThreadStackLines() + "\n";
  t += hzqLogFmt("Exception Type: %s\n", orNull(r.type));
  t += hzqLogFmt("Exception Codes: %s at %s\n", orNull(r.error), orNull(r.address));
  if (r.crashThreadInfo)
    t += hzqLogFmt("Crashed Thread: %d\n\n", r.crashThreadInfo->threadIndex);
  if (!r.allThreadInfos.empty()) {
    for (const auto& th : r.allThreadInfos) {
      if (th->threadName && !th->threadName->empty())
        t += hzqLogFmt("Thread %d Name: %s\n", th->threadIndex, th->threadName->c_str());
      t += hzqLogFmt("Thread %d%s: \n", th->threadIndex, th->isCrashThread ? " Crashed" : "");
      for (const auto& f : th->threadStacks)
        t += f->getFullStackLine() + "\n";
      t += "\n";
    }
  } else if (r.crashThreadInfo && !r.crashThreadInfo->threadTrace.empty()) {
    std::string lines;
    for (size_t i = 0; i < r.crashThreadInfo->threadTrace.size(); ++i)
      lines += (i ? "\n" : "") + r.crashThreadInfo->threadTrace[i];
    t += hzqLogFmt("Crashed Thread(%s) Backtrace:\n", orNull(r.crashThreadInfo->threadName)) +
         lines + "\n";
  }
  if (r.registerDatas)
    t += *r.registerDatas + "\n";
  if (r.objcMsgData)
    t += hzqLogFmt("x-detect: %s\n\n", r.objcMsgData->c_str());
  if (!r.sdkCrashCallStack.empty()) {
    std::string lines;
    for (size_t i = 0; i < r.sdkCrashCallStack.size(); ++i)
      lines += (i ? "\n" : "") + r.sdkCrashCallStack[i];
    t += "Maybe SDK Crash:\n" + lines + "\n\n";
  }
  t += "\nBinary Images:\n";
  for (const auto& i : HzqBinaryImageCollector::sharedInstance()->getAllBinarys()) {
    if (!r.allStackShortNames.empty() &&
        std::find(r.allStackShortNames.begin(), r.allStackShortNames.end(), i->sname) ==
            r.allStackShortNames.end())
      continue;
    t += hzqLogFmt("%#10" PRIx64 " - %#10" PRIx64 " %s%s %s <%s> %s\n", i->base,
                   i->base + i->size - 1, i->sname == m.processName ? "+" : " ", i->sname.c_str(),
                   i->cpu.c_str(), i->uuid.c_str(), i->name.c_str());
  }
  return t;
}

bool generateCrashLog(HzqCrashData* record, const HzqCrashModelValues& model) {
  hzq::logInfo("Generate the crash.log");
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  int64_t now = int64_t{tv.tv_sec} * 1000 + tv.tv_usec / 1000;
  record->crashlog = crashLogText(*record, model, now, HzqDeviceUtil::getFullTimeMsStr(),
                                  hzq::moduleSettings().resourceFolder);
  return true;
}
