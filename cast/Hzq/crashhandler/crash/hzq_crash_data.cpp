#include "crash/hzq_crash_data.h"

#include <cctype>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "capture/hzq_sig_handler.h"
#include "crash/hzq_customized_exception.h"
#include "util/hzq_format.h"
#include "util/hzq_log.h"

namespace {

bool blankOnly(const std::string& s) {
  return s.find_first_not_of(" \t\r\n") == std::string::npos;
}

// The whole key matches [A-Z0-9a-z]+.
bool sceneKeyMatches(const std::string& key) {
  if (key.empty())
    return false;
  for (char c : key)
    if (!std::isalnum(static_cast<unsigned char>(c)))
      return false;
  return true;
}

}  // namespace

std::string HzqCrashAddrInfo::getFullStackLine() const {
  std::string line = hzq::formatText("%-2d", index);
  if (moduleName) {
    line += " " + *moduleName;
    if (moduleName->size() < 30)
      line.append(30 - moduleName->size(), ' ');
  } else {
    line += hzq::formatText("%-30s", " ");
  }
  line += hzq::formatText(" %#018" PRIx64 " ", addr);
  if (lineStr)
    line += *lineStr;
  return line;
}

std::string HzqCrashAddrInfo::description() const {
  return hzq::formatText("%-2d %-37s %" PRIu64 " %s", index, moduleName.value_or("(null)").c_str(),
                         addr, lineStr.value_or("(null)").c_str());
}

std::vector<std::string> HzqThreadInfo::getAllShortNames() const {
  std::vector<std::string> out;
  for (const auto& f : threadStacks) {
    if (!f || !f->moduleName)
      continue;
    bool seen = false;
    for (const auto& n : out)
      seen = seen || n == *f->moduleName;
    if (!seen)
      out.push_back(*f->moduleName);
  }
  return out;
}

std::string HzqThreadInfo::getCurrThreadUUID() const {
  std::string out;
  for (const auto& f : threadStacks)
    if (f)
      out += std::to_string(f->offset);
  return out;
}

std::string HzqThreadInfo::getCurrThreadStackLines() const {
  std::string out;
  if (!threadStacks.empty()) {
    for (const auto& f : threadStacks)
      if (f)
        out += f->getFullStackLine() + "\n";
    return out;
  }
  for (const auto& l : threadTrace)
    out += l + "\n";
  return out;
}

std::string HzqThreadInfo::description() const {
  return hzq::formatText("Thread %d name: %s", threadIndex, threadName.value_or("(null)").c_str());
}

std::string HzqMachImageInfo::description() const {
  return hzq::formatText("%" PRIu64 " - %" PRIu64 " %s %s <%s> %s", base, base + size,
                         sname.c_str(), cpu.c_str(), uuid.c_str(), name.c_str());
}

HzqCrashData* HzqCrashData::expData() {
  static HzqCrashData* data = new HzqCrashData;
  return data;
}

void HzqCrashData::changed() {
  if (this == expData())
    hzq::capture::refreshState();
}

void HzqCrashData::appendSessionEvent(const std::string& event) {
  if (event.empty() || blankOnly(event) || event.size() > 200)
    return;
  if (sessionEvents.size() >= 100)
    sessionEvents.erase(sessionEvents.begin());
  sessionEvents.push_back(event);
  changed();
}

void HzqCrashData::addUserMapData(const std::string& key, const std::string& val) {
  if (key.size() > 64 || val.size() > 512) {
    hzq::logWarn("string out of limit length for [%s: %s]", key.c_str(), val.c_str());
    return;
  }
  if (userMaps.size() >= 20) {
    hzq::logWarn("key-value data size[%zu] out of limit count [20]", userMaps.size());
    return;
  }
  userMaps[key] = val;
  changed();
}

void HzqCrashData::setScene(unsigned long scene) {
  {
    std::lock_guard<std::mutex> l(sceneLock_);
    sceneData_["C01"] = std::to_string(scene);
  }
  changed();
}

long HzqCrashData::currentScene() {
  std::lock_guard<std::mutex> l(sceneLock_);
  auto it = sceneData_.find("C01");
  return it == sceneData_.end() ? 0 : std::strtol(it->second.c_str(), nullptr, 10);
}

void HzqCrashData::addSceneValue(const std::string& value, const std::string& key) {
  size_t count;
  {
    std::lock_guard<std::mutex> l(sceneLock_);
    count = sceneData_.size();
  }
  if (count >= 15) {
    hzq::logWarn("scene key-value data size[%zu] out of limit count [15]", count);
    return;
  }
  if (key.size() > 64 || value.size() > 512) {
    hzq::logWarn("string out of limit length for [%s: %s]", key.c_str(), value.c_str());
    return;
  }
  if (!sceneKeyMatches(key))
    return;
  {
    std::lock_guard<std::mutex> l(sceneLock_);
    sceneData_["C03_" + key] = value;
  }
  changed();
}

void HzqCrashData::setSdkScene(unsigned long scene) {
  {
    std::lock_guard<std::mutex> l(sceneLock_);
    sceneData_["C02"] = std::to_string(scene);
  }
  changed();
}

void HzqCrashData::addSdkSceneValue(const std::string& value, const std::string& key) {
  if (!sceneKeyMatches(key))
    return;
  {
    std::lock_guard<std::mutex> l(sceneLock_);
    sceneData_["C04_" + key] = value;
  }
  changed();
}

std::optional<std::string> HzqCrashData::sceneValueForKey(const std::string& key) {
  std::lock_guard<std::mutex> l(sceneLock_);
  auto it = sceneData_.find(key);
  if (it == sceneData_.end())
    return std::nullopt;
  return it->second;
}

void HzqCrashData::removeSceneValueForKey(const std::string& key) {
  {
    std::lock_guard<std::mutex> l(sceneLock_);
    sceneData_.erase(key);
  }
  changed();
}

void HzqCrashData::removeAllSceneValues() {
  {
    std::lock_guard<std::mutex> l(sceneLock_);
    sceneData_.clear();
  }
  changed();
}

std::optional<std::map<std::string, std::string>> HzqCrashData::allSceneValues() {
  std::lock_guard<std::mutex> l(sceneLock_);
  return sceneData_;
}

std::map<std::string, std::string> HzqCrashData::sceneData() {
  std::lock_guard<std::mutex> l(sceneLock_);
  return sceneData_;
}

void HzqCrashData::setSceneData(std::map<std::string, std::string> data) {
  std::lock_guard<std::mutex> l(sceneLock_);
  sceneData_ = std::move(data);
}

void HzqCrashData::addLastExceptionInfo(const std::string& info) {
  if (info.empty() || crashOnceMore)
    return;
  std::lock_guard<std::mutex> l(lastInfoLock_);
  lastExceptionInfo += info + "\n";
}

std::string HzqCrashData::crashStack() const {
  if (customizedException && exp)
    return exp->joinedStack();
  if (ocThreadInfo)
    return ocThreadInfo->getCurrThreadStackLines();
  if (crashThreadInfo)
    return crashThreadInfo->getCurrThreadStackLines();
  return "empty stack";
}

bool HzqCrashData::needCheckFirstLineOcMsg() const {
  if (!crashThreadInfo || crashThreadInfo->threadStacks.empty())
    return false;
  for (const auto& f : crashThreadInfo->threadStacks) {
    if (f && f->index == 0) {
      return (f->moduleName && f->moduleName->rfind("libobjc.", 0) == 0) ||
             (f->lineStr && f->lineStr->rfind("objc_msgSend", 0) == 0);
    }
  }
  return false;
}
