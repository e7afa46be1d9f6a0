#include "capture/hzq_state_snapshot.h"

#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "capture/hzq_raw_crash.h"
#include "capture/hzq_sig_handler.h"
#include "crash/hzq_crash_data.h"
#include "crash/hzq_crash_handler.h"
#include "crash/hzq_crash_model.h"
#include "model/hzq_model_base.h"

namespace hzq::capture {
namespace {

char* g_states[2] = {nullptr, nullptr};
size_t g_stateSizes[2] = {0, 0};
std::atomic<int> g_published{0};
char g_sdkVersion[64] = "";
std::mutex g_stateLock;

}  // namespace

void prepareSnapshot() {
  std::lock_guard<std::mutex> l(g_stateLock);
  for (auto& s : g_states) {
    if (s)
      continue;
    void* m =
        mmap(nullptr, raw::kStateSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    s = m == MAP_FAILED ? nullptr : static_cast<char*>(m);
  }
}

void snapshot(const char** data, size_t* size) {
  int i = g_published.load();
  *data = g_states[i];
  *size = g_states[i] ? g_stateSizes[i] : 0;
}

const char* sdkVersionText() {
  return g_sdkVersion;
}

void refreshState() {
  std::lock_guard<std::mutex> l(g_stateLock);
  int next = 1 - g_published.load();
  if (!g_states[next])
    return;
  HzqCrashData* data = HzqCrashData::expData();
  std::vector<raw::StateEntry> entries;
  for (const auto& e : data->sessionEvents)
    entries.push_back({'E', "", e});
  for (const auto& [k, v] : data->userMaps)
    entries.push_back({'U', k, v});
  for (const auto& [k, v] : data->sceneData())
    entries.push_back({'S', k, v});
  HzqCrashModelValues model = HzqCrashModelValues::fromModel(*HzqModelBase::getDefualtAnaModel());
  model.appendTo(&entries);
  HzqCrashHandler* handler = HzqCrashHandler::sharedInstance();
  handler->appendSettingsTo(&entries);
  std::string bytes = raw::encodeState(entries);
  if (bytes.size() > static_cast<size_t>(raw::kStateSize))
    bytes.resize(raw::kStateSize);  // the cut last entry is dropped when read
  std::memcpy(g_states[next], bytes.data(), bytes.size());
  g_stateSizes[next] = bytes.size();
  std::strncpy(g_sdkVersion, model.sdkVersion.c_str(), sizeof(g_sdkVersion) - 1);
  g_published.store(next);
}

}  // namespace hzq::capture
