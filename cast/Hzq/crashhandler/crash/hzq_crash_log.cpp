#include "crash/hzq_crash_log.h"

#include <sys/time.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>

#include "crash/hzq_collectors.h"
#include "crash/hzq_crash_data.h"
#include "crash/hzq_crash_model.h"
#include "device/hzq_device_util.h"
#include "util/hzq_format.h"
#include "util/hzq_log.h"
#include "util/hzq_settings.h"

namespace {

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
  t += hzq::formatText("Handler: %s\n\n", orNull(r.handler));
  t += hzq::formatText("Hardware Model: %s\n", m.hardwareModel.c_str());
  t += hzq::formatText("Process: %s [%lu]\n", m.processName.c_str(),
                       static_cast<unsigned long>(m.processId));
  t += hzq::formatText("Path: %s\n", resourcePath.c_str());
  t += hzq::formatText("Identifier: %s\n", m.bundleId.c_str());
  t += hzq::formatText("Version: %s\n", m.appVersion.c_str());
  t += "Code Type: X86_64\n";
  t += hzq::formatText("Parent Process: %s [%lu]\n\n", m.parentProcName.c_str(),
                       static_cast<unsigned long>(m.parentProcId));
  t += hzq::formatText("Date/Time: %s\n", dateText.c_str());
  t += hzq::formatText("OS Version: %s\n", m.osVer.c_str());
  t += "Report Version: 11\n\n";
  auto timeLine = [&](int64_t ms, const char* label) {
    if (ms <= 0)
      return;
    std::string text = HzqDeviceUtil::getFullTimeStrBy(ms / 1000);
    if (!text.empty())
      t += hzq::formatText("%s: %s\n", label, text.c_str());
  };
  timeLine(m.startTime, "SDK start time");
  timeLine(m.backGroundTime, "SDK enter background time");
  timeLine(m.resumeTime, "SDK resume time");
  if (m.serverTimeDelta != 0)
    t += hzq::formatText("SDK server time delta: %" PRId64 " s\n", m.serverTimeDelta / 1000);
  int64_t since = m.lastRecordTime > 0 ? m.lastRecordTime : m.startTime;
  t += hzq::formatText("last record time delta : %" PRId64 " ms\n", nowMs - since);
  if (!m.sdkVersion.empty())
    t += hzq::formatText("KVB SDK Version: %s\n", m.sdkVersion.c_str());
  if (!m.userid.empty())
    t += hzq::formatText("KVB Registed Uin : %s\n", m.userid.c_str());
  if (!m.openudid.empty())
    t += hzq::formatText("KVB DeviceId: %s\n", m.openudid.c_str());
  if (!m.pIdentity.empty())
    t += hzq::formatText("KVB CI UUID: %s\n", m.pIdentity.c_str());
  t += hzq::formatText("KVB APP KEY: %s\n\n", m.appId.c_str());
  if (r.crashOnceMore && !r.lastExceptionInfo.empty())
    t += hzq::formatText("Last Exception :\n%s\n------\n\n", r.lastExceptionInfo.c_str());
  if (r.ocThreadInfo)
    t += "Last Exception Backtrace :\n" + r.ocThreadInfo->getCurrThreadStackLines() + "\n";
  t += hzq::formatText("Exception Type: %s\n", orNull(r.type));
  t += hzq::formatText("Exception Codes: %s at %s\n", orNull(r.error), orNull(r.address));
  if (r.crashThreadInfo)
    t += hzq::formatText("Crashed Thread: %d\n\n", r.crashThreadInfo->threadIndex);
  if (!r.allThreadInfos.empty()) {
    for (const auto& th : r.allThreadInfos) {
      if (th->threadName && !th->threadName->empty())
        t += hzq::formatText("Thread %d Name: %s\n", th->threadIndex, th->threadName->c_str());
      t += hzq::formatText("Thread %d%s: \n", th->threadIndex, th->isCrashThread ? " Crashed" : "");
      for (const auto& f : th->threadStacks)
        t += f->getFullStackLine() + "\n";
      t += "\n";
    }
  } else if (r.crashThreadInfo && !r.crashThreadInfo->threadTrace.empty()) {
    std::string lines;
    for (size_t i = 0; i < r.crashThreadInfo->threadTrace.size(); ++i)
      lines += (i ? "\n" : "") + r.crashThreadInfo->threadTrace[i];
    t += hzq::formatText("Crashed Thread(%s) Backtrace:\n", orNull(r.crashThreadInfo->threadName)) +
         lines + "\n";
  }
  if (r.registerDatas)
    t += *r.registerDatas + "\n";
  if (r.objcMsgData)
    t += hzq::formatText("x-detect: %s\n\n", r.objcMsgData->c_str());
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
    t += hzq::formatText("%#10" PRIx64 " - %#10" PRIx64 " %s%s %s <%s> %s\n", i->base,
                         i->base + i->size - 1, i->sname == m.processName ? "+" : " ",
                         i->sname.c_str(), i->cpu.c_str(), i->uuid.c_str(), i->name.c_str());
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
