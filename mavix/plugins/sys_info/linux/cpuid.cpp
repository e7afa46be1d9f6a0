// The processor identification instruction, in one place.
#include "plugins/sys_info/linux/cpuid.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

bool mx_cpuid(uint32_t leaf, uint32_t subleaf, mx_cpuid_regs* out) {
#if defined(__x86_64__) || defined(__i386__)
  if (static_cast<uint32_t>(__get_cpuid_max(leaf & 0x80000000u, nullptr)) < leaf)
    return false;
  __cpuid_count(leaf, subleaf, out->eax, out->ebx, out->ecx, out->edx);
  return true;
#else
  (void)leaf;
  (void)subleaf;
  (void)out;
  return false;
#endif
}

uint64_t mx_cpuid_xcr0() {
#if defined(__x86_64__) || defined(__i386__)
  mx_cpuid_regs r{};
  // xgetbv is only defined when the operating system enabled it (OSXSAVE).
  if (!mx_cpuid(1, 0, &r) || !(r.ecx & (1u << 27)))
    return 0;
  uint32_t eax = 0;
  uint32_t edx = 0;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (static_cast<uint64_t>(edx) << 32) | eax;
#else
  return 0;
#endif
}

bool mx_cpuid_brand(char* out, size_t size) {
  mx_cpuid_regs r[3];
  for (uint32_t i = 0; i < 3; ++i) {
    if (!mx_cpuid(0x80000002u + i, 0, &r[i]))
      return false;
  }
  char text[49] = {};
  for (int i = 0; i < 3; ++i) {
    const uint32_t words[4] = {r[i].eax, r[i].ebx, r[i].ecx, r[i].edx};
    for (int w = 0; w < 4; ++w) {
      for (int b = 0; b < 4; ++b)
        text[i * 16 + w * 4 + b] = static_cast<char>((words[w] >> (8 * b)) & 0xff);
    }
  }
  const char* p = text;
  while (*p == ' ')
    ++p;
  size_t n = 0;
  while (p[n] && n + 1 < size) {
    out[n] = p[n];
    ++n;
  }
  if (size)
    out[n] = 0;
  return n > 0;
}
