// Feeds arbitrary text to the engine's file readers: the role configuration, the pending
// quality report and the /proc and /sys line parsers. The first byte picks the reader.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/mx_variant.h"
#include "plugins/av_config/brondel_config.h"
#include "plugins/av_profile/av_profile.h"
#include "plugins/sys_info/linux/proc_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      std::string error;
      mx_variant_s* conf = mx_brondel_parse(text.c_str(), &error);
      // Whatever was read, every role has its three sections.
      mx_variant_s* roles = conf ? mx_vdict_peek(conf, "roles") : nullptr;
      for (uint32_t i = 0; i < mx_variant_array_size(roles); ++i) {
        mx_variant_s* role = mx_variant_array_peek(roles, i);
        if (!mx_vdict_peek(role, "audio") || !mx_vdict_peek(role, "video") ||
            !mx_vdict_peek(role, "net"))
          abort();
      }
      mx_variant_release(conf);
      break;
    }
    case 1: {
      mx_profile_items items;
      if (mx_profile_items_from_json(text, &items)) {
        // What was read writes back and reads again.
        mx_profile_items again;
        if (!mx_profile_items_from_json(mx_profile_items_to_json(items), &again))
          abort();
        mx_profile_make_report(items, -1);
      }
      break;
    }
    case 2: {
      mx_cpu_ticks ticks;
      mx_procinfo_parse_stat(text, &ticks);
      uint64_t own = 0;
      mx_procinfo_parse_pid_stat(text, &own);
      mx_procinfo_count_cores(text);
      mx_procinfo_os_release_version(text);
      break;
    }
    default:
      mx_procinfo_parse_cpu_list(text);
      mx_procinfo_parse_cache_size(text);
      mx_procinfo_cpuinfo_field(text, "model name");
      break;
  }
  return 0;
}
