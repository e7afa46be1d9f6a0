#include "bench/audio_loopback/road_stalls.h"

#include <algorithm>

#include "transport/road_host/loopback_cast.h"

namespace road_stalls {

using mx_loopback_cast::field;

std::vector<Stall> late_stalls(const std::vector<std::string>& lines,
                               int hop,
                               const std::string& leg) {
  std::vector<Stall> out;
  // "up_in", "relay_in_from_<port>": a hop's way in; "up_out", "relay_out_from_<port>": out.
  const bool way_in = leg.find("_in") != std::string::npos;
  for (const std::string& l : lines) {
    if (l.rfind("LATE " + leg + " ", 0) != 0)
      continue;
    const int64_t at = field(l, "at");
    const long long after = field(l, "after_ms");
    const bool missing = field(l, "missing") > 0;
    int held = hop;
    if (way_in && (missing || leg == "up_in"))
      held = hop - 1;
    out.push_back({at - after * 1000, at, held, l});
  }
  return out;
}

std::vector<Stall> without_pause(std::vector<Stall> stalls,
                                 int64_t pause_from_us,
                                 int64_t pause_to_us) {
  if (pause_from_us < 0 || pause_to_us < pause_from_us)
    return stalls;
  const int64_t middle = pause_from_us + (pause_to_us - pause_from_us) / 2;
  std::erase_if(stalls,
                [&](const Stall& st) { return st.from_us <= middle && st.to_us >= middle; });
  return stalls;
}

}  // namespace road_stalls
