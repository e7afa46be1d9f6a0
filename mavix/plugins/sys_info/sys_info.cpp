#include "plugins/sys_info/sys_info.h"

#include <uv.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "base/mx_log.h"
#include "base/mx_string.h"
#include "plugins/sys_info/linux/cpuid.h"
#include "plugins/sys_info/linux/proc_info.h"

namespace {

// Kept between samples; the room session and "s_cpu" both sample on the core thread, the
// lock only keeps a stray caller from tearing the sums.
std::mutex g_usage_mutex;
mx_usage_state g_usage;

}  // namespace

uint32_t mx_sysinfo_features_from(uint32_t ecx, uint32_t edx, uint64_t xcr0, uint32_t leaf7_ebx) {
  uint32_t f = 0;
  if (edx & (1u << 23))
    f |= 1u << 0;  // MMX
  if (edx & (1u << 25))
    f |= 1u << 1;  // SSE
  if (edx & (1u << 26))
    f |= 1u << 2;  // SSE2
  if (ecx & (1u << 0))
    f |= 1u << 3;  // SSE3
  if (ecx & (1u << 9))
    f |= 1u << 4;  // SSSE3
  if (ecx & (1u << 19))
    f |= 1u << 5;  // SSE4.1
  if (ecx & (1u << 20))
    f |= 1u << 6;  // SSE4.2
  if (edx & (1u << 28))
    f |= 1u << 7;  // hyper-threading
  const uint32_t avx_bits = (1u << 26) | (1u << 27) | (1u << 28);
  if ((ecx & avx_bits) == avx_bits && (xcr0 & 0x6) == 0x6) {
    f |= 1u << 14;  // AVX usable
    if (leaf7_ebx & (1u << 5))
      f |= 1u << 15;  // AVX2
    if (leaf7_ebx & (1u << 16))
      f |= 1u << 16;  // AVX-512F
    if (leaf7_ebx & (1u << 26))
      f |= 1u << 17;
    if (leaf7_ebx & (1u << 27))
      f |= 1u << 18;
    if (leaf7_ebx & (1u << 28))
      f |= 1u << 19;
  }
  return f;
}

int32_t mx_sysinfo_report_net_type(int32_t code) {
  switch (code) {
    case 1:
    case 4:
      return 4;
    case 2:
      return 3;
    case 3:
      return 2;
    default:
      return 1;
  }
}

int32_t mx_sysinfo_cpu_usage(uint32_t* app, uint32_t* system) {
  std::lock_guard<std::mutex> lock(g_usage_mutex);
  if (mx_procinfo_usage(&g_usage, app, system) != 0)
    MX_LOGE("fail to get host processor info err(%d) errmsg(%s)", errno, strerror(errno));
  return 0;
}

uint32_t mx_sysinfo_cpu_count() {
  uint32_t n = mx_procinfo_cpu_count();
  return n ? n : 1;
}

uint32_t mx_sysinfo_cpu_freq_mhz() {
  return mx_procinfo_cpu_freq_mhz();
}

uint32_t mx_sysinfo_cpu_cur_freq_mhz() {
  return mx_procinfo_cpu_cur_freq_mhz();
}

int32_t mx_sysinfo_cpu_temperature() {
  return 0;
}

uint32_t mx_sysinfo_cpu_type() {
  mx_cpuid_regs r{};
  return mx_cpuid(1, 0, &r) ? r.eax : 0;  // family, model and stepping signature
}

uint32_t mx_sysinfo_cpu_features() {
  static uint32_t features;
  static std::once_flag once;
  std::call_once(once, [] {
    mx_cpuid_regs leaf1{};
    mx_cpuid_regs leaf7{};
    if (!mx_cpuid(1, 0, &leaf1))
      return;
    uint64_t xcr0 = mx_cpuid_xcr0();
    uint32_t partial = mx_sysinfo_features_from(leaf1.ecx, leaf1.edx, xcr0, 0);
    // Leaf 7 is only read when AVX is usable.
    if ((partial & (1u << 14)) && mx_cpuid(7, 0, &leaf7))
      partial = mx_sysinfo_features_from(leaf1.ecx, leaf1.edx, xcr0, leaf7.ebx);
    features = partial;
  });
  return features;
}

uint32_t mx_sysinfo_cpu_cores() {
  uint32_t n = mx_procinfo_cpu_cores();
  return n ? n : mx_sysinfo_cpu_count();
}

const char* mx_sysinfo_cpu_name() {
  static char name[256];
  static std::once_flag once;
  std::call_once(once, [] {
    std::string text = mx_procinfo_cpu_name();
    if (!text.empty())
      snprintf(name, sizeof name, "%s", text.c_str());
    else if (!mx_cpuid_brand(name, sizeof name))
      name[0] = 0;
  });
  return name;
}

uint32_t mx_sysinfo_l2_cache() {
  return mx_procinfo_cache_bytes(2);
}

uint32_t mx_sysinfo_l3_cache() {
  return mx_sysinfo_l2_cache() ? mx_procinfo_cache_bytes(3) : 0;
}

const char* mx_sysinfo_machine() {
  static char machine[1024];
  static std::once_flag once;
  std::call_once(once, [] {
    std::string text = mx_procinfo_machine();
    if (text.empty()) {
      uv_utsname_t u;
      if (uv_os_uname(&u) == 0)
        text = u.machine;
    }
    snprintf(machine, sizeof machine, "%s", text.c_str());
  });
  return machine;
}

const char* mx_sysinfo_manufacturer() {
  static char vendor[256];
  static std::once_flag once;
  std::call_once(once, [] {
    std::string text = mx_procinfo_manufacturer();
    snprintf(vendor, sizeof vendor, "%s", text.empty() ? "unknown" : text.c_str());
  });
  return vendor;
}

uint64_t mx_sysinfo_total_memory_kb() {
  return uv_get_total_memory() >> 10;
}

uint64_t mx_sysinfo_free_memory_kb() {
  return uv_get_free_memory() >> 10;
}

uint64_t mx_sysinfo_app_memory_kb() {
  return mx_procinfo_app_memory_kb();
}

char* mx_os_version() {
  std::string v = mx_procinfo_os_version();
  std::string text = "linux_" + (v.empty() ? std::string("unknown") : v);
  return mx_strdup(text.c_str());
}
