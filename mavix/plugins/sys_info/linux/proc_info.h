// Everything the engine reads from /proc, /sys and /etc about the machine, in one place. Tests
// point the reads at a fixture tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

void mx_procinfo_set_root(const char* root);  // null: "/"
std::string mx_procinfo_path(const char* absolute);
bool mx_procinfo_read(const char* absolute, std::string* text);

// Sums of the aggregate "cpu" line of /proc/stat.
struct mx_cpu_ticks {
  uint64_t user = 0, nice = 0, system = 0, idle = 0;
  uint64_t total = 0;  // every field of the line
};
bool mx_procinfo_parse_stat(const std::string& text, mx_cpu_ticks* out);
// utime + stime of a /proc/<pid>/stat line (the name may hold blanks and parentheses).
bool mx_procinfo_parse_pid_stat(const std::string& text, uint64_t* ticks);
// A CPU list such as "0-3,8,10-11": how many processors it names; 0 when malformed.
uint32_t mx_procinfo_parse_cpu_list(const std::string& text);
// "1024K", "32M" or a plain byte count; 0 when malformed.
uint32_t mx_procinfo_parse_cache_size(const std::string& text);
// The value after "key\t: " in the first block of /proc/cpuinfo that has it.
std::string mx_procinfo_cpuinfo_field(const std::string& text, const char* key);
// Distinct (physical id, core id) pairs; 0 when the text lists none.
uint32_t mx_procinfo_count_cores(const std::string& text);
// VERSION_ID of an os-release text, without quotes; empty when absent.
std::string mx_procinfo_os_release_version(const std::string& text);

// Usage state kept between samples.
struct mx_usage_state {
  uint64_t busy = 0, idle = 0;
  uint32_t last_sys = 0;
  uint64_t app_ticks = 0, all_ticks = 0;
  uint32_t last_app = 0;
  bool primed = false;
};
uint32_t mx_procinfo_sys_usage(mx_usage_state* state, const mx_cpu_ticks& now);
uint32_t mx_procinfo_app_usage(mx_usage_state* state, uint64_t app_ticks, uint64_t all_ticks);

// Facts from the tree under the root.
uint32_t mx_procinfo_cpu_count();
uint32_t mx_procinfo_cpu_freq_mhz();
uint32_t mx_procinfo_cpu_cur_freq_mhz();
uint32_t mx_procinfo_cache_bytes(int level);
std::string mx_procinfo_cpu_name();
uint32_t mx_procinfo_cpu_cores();
std::string mx_procinfo_machine();
std::string mx_procinfo_manufacturer();
std::string mx_procinfo_os_version();
uint64_t mx_procinfo_app_memory_kb();
int32_t mx_procinfo_usage(mx_usage_state* state, uint32_t* app, uint32_t* system);
