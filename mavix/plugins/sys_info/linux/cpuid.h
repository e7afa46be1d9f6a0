// The processor identification registers (x86 only; false elsewhere).
#pragma once

#include <cstddef>
#include <cstdint>

struct mx_cpuid_regs {
  uint32_t eax, ebx, ecx, edx;
};

bool mx_cpuid(uint32_t leaf, uint32_t subleaf, mx_cpuid_regs* out);
uint64_t mx_cpuid_xcr0();  // extended control register 0; 0 when not available
bool mx_cpuid_brand(char* out, size_t size);
