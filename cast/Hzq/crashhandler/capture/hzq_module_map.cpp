// The map of the loaded modules the handler reads: two tables, one published while the other is
// refreshed, with each module's code range (where return addresses can point).
#include "capture/hzq_capture_internal.h"

#include <limits.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "capture/hzq_sig_handler.h"
#include "device/hzq_device_util.h"

namespace hzq::capture::detail {

namespace {

// Two module tables: the handler copies the published one; refreshes write the other.
raw::Module* g_moduleTables[2] = {nullptr, nullptr};
// The executable part of each module of the table beside it (same index): where return
// addresses can point.
struct CodeRange {
  uint64_t low, high;
};
CodeRange* g_codeTables[2] = {nullptr, nullptr};
uint32_t g_moduleCounts[2] = {0, 0};
std::atomic<int> g_moduleTable{0};

}  // namespace

bool inModule(uint64_t address) {
  int table = g_moduleTable.load();
  const raw::Module* modules = g_moduleTables[table];
  const CodeRange* code = g_codeTables[table];
  for (uint32_t k = 0; modules && k < g_moduleCounts[table]; ++k) {
    bool hit = code && code[k].high > code[k].low
                   ? address >= code[k].low && address < code[k].high
                   : address >= modules[k].base && address < modules[k].base + modules[k].size;
    if (hit)
      return true;
  }
  return false;
}

int moduleOf(uint64_t address) {
  int table = g_moduleTable.load();
  const raw::Module* modules = g_moduleTables[table];
  for (uint32_t k = 0; modules && k < g_moduleCounts[table]; ++k)
    if (address >= modules[k].base && address < modules[k].base + modules[k].size)
      return static_cast<int>(k);
  return -1;
}

const raw::Module* publishedModules(uint32_t* count) {
  int table = g_moduleTable.load();
  *count = g_moduleCounts[table];
  return g_moduleTables[table];
}

void allocateModuleTables() {
  for (auto& table : g_moduleTables) {
    if (table)
      continue;
    void* t = mmap(nullptr, sizeof(raw::Module) * raw::kMaxModules, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    table = t == MAP_FAILED ? nullptr : static_cast<raw::Module*>(t);
  }
  for (auto& table : g_codeTables) {
    if (table)
      continue;
    void* t = mmap(nullptr, sizeof(CodeRange) * raw::kMaxModules, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    table = t == MAP_FAILED ? nullptr : static_cast<CodeRange*>(t);
  }
}

namespace {

// The loaded modules into `table` (at most `max`), build ids read once: an entry of `known` at the
// same base and path lends its id. Outside the handler only.
uint32_t readModules(raw::Module* table,
                     uint32_t max,
                     const raw::Module* known,
                     uint32_t knownCount,
                     CodeRange* code = nullptr) {
  struct Walk {
    raw::Module* table;
    CodeRange* code;
    uint32_t count, max;
  } walk{table, code, 0, max};
  dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* data) -> int {
        auto* w = static_cast<Walk*>(data);
        if (w->count >= w->max)
          return 1;
        uint64_t low = UINT64_MAX, high = 0, codeLow = UINT64_MAX, codeHigh = 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD)
            continue;
          low = std::min<uint64_t>(low, ph.p_vaddr);
          high = std::max<uint64_t>(high, ph.p_vaddr + ph.p_memsz);
          if (ph.p_flags & PF_X) {
            codeLow = std::min<uint64_t>(codeLow, ph.p_vaddr);
            codeHigh = std::max<uint64_t>(codeHigh, ph.p_vaddr + ph.p_memsz);
          }
        }
        if (low == UINT64_MAX)
          return 0;
        if (w->code)
          w->code[w->count] = codeLow == UINT64_MAX ? CodeRange{0, 0}
                                                    : CodeRange{info->dlpi_addr + codeLow,
                                                                info->dlpi_addr + codeHigh};
        raw::Module& m = w->table[w->count++];
        std::memset(&m, 0, sizeof(m));
        m.bias = info->dlpi_addr;
        m.base = info->dlpi_addr + low;
        m.size = high - low;
        safeCopy(m.path, sizeof(m.path), info->dlpi_name);
        return 0;
      },
      &walk);
  for (uint32_t i = 0; i < walk.count; ++i) {
    raw::Module& m = table[i];
    std::string path = m.path;
    if (path.empty() && i == 0) {
      char exe[PATH_MAX];
      ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
      if (n > 0) {
        exe[n] = 0;
        path = exe;
        safeCopy(m.path, sizeof(m.path), exe);
      }
    }
    if (path.empty() || path[0] != '/')
      continue;  // the kernel's vDSO has no file
    std::string id;
    for (uint32_t k = 0; known && k < knownCount && id.empty(); ++k)
      if (known[k].base == m.base && path == known[k].path)
        id = known[k].buildId;
    if (id.empty()) {
      id = HzqDeviceUtil::elfBuildId(path);
      for (auto& c : id)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    safeCopy(m.buildId, sizeof(m.buildId), id.c_str());
  }
  return walk.count;
}

}  // namespace

}  // namespace hzq::capture::detail

namespace hzq::capture {

using namespace detail;

void refreshModules() {
  std::lock_guard<std::mutex> l(g_refreshLock);
  int next = 1 - g_moduleTable.load();
  raw::Module* table = g_moduleTables[next];
  if (!table)
    return;
  g_moduleCounts[next] = readModules(table, raw::kMaxModules, g_moduleTables[1 - next],
                                     g_moduleCounts[1 - next], g_codeTables[next]);
  g_moduleTable.store(next);
}

std::vector<raw::Module> currentModules() {
  std::vector<raw::Module> list(raw::kMaxModules);
  std::lock_guard<std::mutex> l(g_refreshLock);
  int current = g_moduleTable.load();
  list.resize(
      readModules(list.data(), raw::kMaxModules, g_moduleTables[current], g_moduleCounts[current]));
  return list;
}

}  // namespace hzq::capture
