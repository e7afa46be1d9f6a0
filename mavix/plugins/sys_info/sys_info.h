// Facts about the machine for the room session's reports and the video coder's sizing, and the
// CPU usage of the application and of the whole system.
#pragma once

#include <cstdint>

// Both usages in units of 0.01 % (10,000 = every processor busy); always 0.
int32_t mx_sysinfo_cpu_usage(uint32_t* app, uint32_t* system);
uint32_t mx_sysinfo_cpu_count();     // logical processors; 1 when unknown
uint32_t mx_sysinfo_cpu_freq_mhz();  // nominal; 0 when unknown
uint32_t mx_sysinfo_cpu_cur_freq_mhz();
int32_t mx_sysinfo_cpu_temperature();  // 0: not measured
uint32_t mx_sysinfo_cpu_type();
uint32_t mx_sysinfo_cpu_features();  // computed once
uint32_t mx_sysinfo_cpu_cores();     // physical cores; the logical count when unknown
const char* mx_sysinfo_cpu_name();   // brand text, at most 255 characters
uint32_t mx_sysinfo_l2_cache();      // bytes, 0 when unknown
uint32_t mx_sysinfo_l3_cache();      // bytes, 0 when the level-2 size is unknown
const char* mx_sysinfo_machine();    // hardware model, read once
const char* mx_sysinfo_manufacturer();
uint64_t mx_sysinfo_total_memory_kb();
uint64_t mx_sysinfo_free_memory_kb();
uint64_t mx_sysinfo_app_memory_kb();  // resident size; 0 when unknown
char* mx_os_version();                // own text "linux_<version>", else "linux_unknown"

// Feature bits from the processor identification registers (pure, for tests).
uint32_t mx_sysinfo_features_from(uint32_t leaf1_ecx,
                                  uint32_t leaf1_edx,
                                  uint64_t xcr0,
                                  uint32_t leaf7_ebx);
// Report network code of the "network_type" property from the active-interface code.
int32_t mx_sysinfo_report_net_type(int32_t interface_code);
