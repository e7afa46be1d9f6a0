// Where on the road a sound packet stood still: the proxy's and the room relay's "LATE" lines
// (peers/harness/late_watch.py) read as stalls of the hop that held the sound.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace road_stalls {

// A stall on the sound's road: from when to when (CLOCK_MONOTONIC us) the sound stood still
// at a hop, and what it was.
struct Stall {
  int64_t from_us, to_us;
  int hop;  // the order of the hops on the road (kHops)
  std::string what;
};

// The hops in the order the sound passes them.
inline const char* const kHops[] = {"sender capture read (or encoding)",
                                    "sender send",
                                    "road (proxy)",
                                    "road (access relay)",
                                    "receiver",
                                    "receiver sound server"};

// The stalls the LATE lines of `leg` among `lines` tell of; `hop` is the hop the leg belongs to
// (its way in or out). A packet that came late into a hop was held by it, except into the
// proxy, where the sender sent it late. A packet missing on a hop's way in was lost before it;
// one missing on its way out was lost in the hop itself (the proxy's loss model, the relay).
std::vector<Stall> late_stalls(const std::vector<std::string>& lines,
                               int hop,
                               const std::string& leg);

// `stalls` without those that are the cast's pause (from `pause_from_us` to `pause_to_us`,
// CLOCK_MONOTONIC us; -1: none): a stall over the pause's middle ran from the sound's last
// packet before it to its first after, and is its user's, not a late read, send or road.
std::vector<Stall> without_pause(std::vector<Stall> stalls,
                                 int64_t pause_from_us,
                                 int64_t pause_to_us);

}  // namespace road_stalls
