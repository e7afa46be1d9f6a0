// Keeps the display awake while a cast runs: a logind "idle" inhibitor taken on the system bus.
// The file descriptor logind hands back is the assertion; closing it releases it. Without a
// system bus (or when logind refuses) the call fails with a code, which is logged and returned.
#pragma once

#include <cstdint>
#include <string>

namespace lumora::app {

class DKWSystemUtil {
 public:
  // The result codes of a refused assertion and of a release without one.
  static constexpr int32_t kAssertionRefused = static_cast<int32_t>(0xE00002BC);
  static constexpr int32_t kBadAssertion = static_cast<int32_t>(0xE00002C2);

  static DKWSystemUtil& sharedInstance();

  // Whether a sound server answers where the desktop's clients look for one (PULSE_SERVER's
  // local socket, else the user's runtime folder's "pulse/native"); an address of another kind
  // (a network one) counts as there. Without one a cast carries no sound.
  static bool soundServerReachable();
  // The bus to ask: $DBUS_SYSTEM_BUS_ADDRESS, else the system bus socket.
  explicit DKWSystemUtil(std::string bus_address = DefaultBusAddress());
  ~DKWSystemUtil();
  DKWSystemUtil(const DKWSystemUtil&) = delete;
  DKWSystemUtil& operator=(const DKWSystemUtil&) = delete;

  static std::string DefaultBusAddress();

  // 0 on success; the identifier is kept in displaySleepAssertionID().
  int32_t disableSystemSleep();
  // Releases the held assertion (identifier 0 without one) and clears the identifier.
  int32_t resumeSystemSleep();
  uint32_t displaySleepAssertionID() const { return assertion_id_; }

 private:
  std::string bus_address_;
  uint32_t assertion_id_ = 0;
  uint32_t next_id_ = 1;
  int held_fd_ = -1;
};

}  // namespace lumora::app
