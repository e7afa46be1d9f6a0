#include "crash/hzq_customized_exception.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <ctime>

#include "crash/hzq_crash_data.h"
#include "crash/hzq_crash_handler.h"
#include "util/hzq_log.h"

namespace {

std::string trimBlanks(const std::string& s, const char* set) {
  size_t a = s.find_first_not_of(set);
  if (a == std::string::npos)
    return "";
  return s.substr(a, s.find_last_not_of(set) - a + 1);
}

std::string describe(const std::map<std::string, std::string>& info) {
  std::string out = "{";
  for (const auto& [k, v] : info)
    out += "\n    " + k + " = " + v + ";";
  return out + "\n}";
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i)
    out += (i ? "\n" : "") + lines[i];
  return out;
}

}  // namespace

HzqCustomizedException::HzqCustomizedException(uint64_t category,
                                               std::string name,
                                               std::string reason)
    : name_(std::move(name)),
      reason_(std::move(reason)),
      occurTime_(static_cast<int64_t>(std::time(nullptr)) * 1000),
      category_(category) {}

void HzqCustomizedException::fillExtras(HzqCustomizedException* e,
                                        const std::string& reason,
                                        const std::map<std::string, std::string>& userInfo,
                                        const std::map<std::string, std::string>& extraInfo) {
  if (!trimBlanks(reason, " \t\r\n").empty())
    e->extraMessage.push_back(trimBlanks(reason, " \t"));
  if (!userInfo.empty())
    e->extraMessage.push_back(describe(userInfo));
  if (!extraInfo.empty())
    e->extraInfo = extraInfo;
}

std::shared_ptr<HzqCustomizedException> HzqCustomizedException::exceptionWithNSException(
    const HzqReportedException* exception,
    const std::string& reason,
    const std::map<std::string, std::string>& extraInfo) {
  if (!exception)
    return nullptr;
  auto e = std::make_shared<HzqCustomizedException>(3, exception->name, exception->reason);
  e->exception = *exception;
  fillExtras(e.get(), reason, exception->userInfo, extraInfo);
  e->callStackReturnSymbols = exception->callStackSymbols;
  return e;
}

std::shared_ptr<HzqCustomizedException> HzqCustomizedException::exceptionWithNSError(
    const HzqReportedError* error,
    const std::string& reason,
    const std::map<std::string, std::string>& extraInfo) {
  if (!error)
    return nullptr;
  auto e = std::make_shared<HzqCustomizedException>(
      3, "NSError(" + error->domain + ":" + std::to_string(error->code) + ")",
      error->localizedDescription);
  e->error = *error;
  fillExtras(e.get(), reason, error->userInfo, extraInfo);
  return e;
}

std::shared_ptr<HzqCustomizedException> HzqCustomizedException::exceptionWithType(
    uint64_t category,
    const std::optional<std::string>& name,
    const std::string& reason,
    const std::optional<std::vector<std::string>>& callStack,
    const std::map<std::string, std::string>& extraInfo) {
  if (!name && !callStack)
    return nullptr;
  auto e = std::make_shared<HzqCustomizedException>(category, name.value_or(""), reason);
  if (!extraInfo.empty())
    e->extraInfo = extraInfo;
  if (callStack && !callStack->empty())
    e->callStackReturnSymbols = *callStack;
  return e;
}

bool HzqCustomizedException::setCallStackSymbols(const std::vector<std::string>& lines,
                                                 uint64_t skip) {
  if (lines.empty() || !callStackReturnSymbols.empty())
    return false;
  if (skip == 0 || lines.size() <= skip) {
    callStackReturnSymbols = lines;
    return true;
  }
  // The length of a leading "^[0-9]+\\s", 0 without one.
  auto numbered = [](const std::string& line) -> size_t {
    size_t digits = 0;
    while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits])))
      ++digits;
    if (digits == 0 || digits >= line.size() ||
        !std::isspace(static_cast<unsigned char>(line[digits])))
      return 0;
    return digits + 1;
  };
  std::vector<std::string> taken;
  for (size_t i = skip; i < lines.size(); ++i) {
    size_t position = i - skip;
    const std::string& line = lines[i];
    if (line.empty())
      continue;  // left out, still counted
    size_t prefix = numbered(line);
    if (category_ == 3 && prefix > 0)
      taken.push_back(std::to_string(position) + " " + line.substr(prefix));
    else
      taken.push_back(line);
  }
  callStackReturnSymbols = taken;
  return true;
}

std::string HzqCustomizedException::crashType() const {
  switch (category_) {
    case 4:
      return "104";
    case 5:
      return "107";
    case 6:
      return "106";
    default:
      return "102";
  }
}

std::string HzqCustomizedException::joinedStack() const {
  return joinLines(callStackReturnSymbols);
}

std::shared_ptr<HzqCrashData> HzqCustomizedException::build() {
  auto d = std::make_shared<HzqCrashData>();
  std::string err = reason_;
  if (!extraMessage.empty())
    err += "\n\n***[" + joinLines(extraMessage) + "]";
  d->error = err;
  for (const auto& [k, v] : extraInfo)
    d->userMaps[k] = v;
  if (!callStackReturnSymbols.empty())
    d->errorStack = joinLines(callStackReturnSymbols);
  d->customizedException = true;
  d->exp = shared_from_this();
  d->handler = "Customized Exception Handler";
  d->time = occurTime_;
  d->type = name_.empty() ? "Error" : name_;
  d->address = "";
  d->crashThread = static_cast<int32_t>(syscall(SYS_gettid));
  HzqCrashData* process = HzqCrashData::expData();
  for (const auto& [k, v] : process->userMaps)
    d->userMaps[k] = v;
  d->setSceneData(process->sceneData());
  d->crashlog = attachmentLog;
  return d;
}

std::shared_ptr<HzqCrashData> HzqCustomizedException::packetCrashData() {
  switch (category_) {
    case 3:
      // The Cocoa builder alone wants a source or a name.
      if (!exception && !error && name_.empty())
        return nullptr;
      return build();
    case 4:
    case 5:
    case 6:
      return build();
    default:
      hzq::logInfo("Not support data to report, %lu, %s, %s", static_cast<unsigned long>(category_),
                   name_.c_str(), reason_.c_str());
      return nullptr;
  }
}

void HzqCustomizedException::reportExceptionAndQuit(bool quit) {
  if (auto data = packetCrashData())
    HzqCrashHandler::sharedInstance()->crashHapped(data);
  if (quit) {
    hzq::logAlways("Application quit because of %s:%s", name_.c_str(), reason_.c_str());
    std::exit(0);
  }
}
