// Values every outgoing frame shares: new message ids, the build version as the
// client's version number, and the current time.
#pragma once

#include <QString>

#include <cstdint>

namespace im_ids {
// A new version-1 (time-based) UUID as 32 lower-case hex digits, no dashes.
QString newIdentifier();
// The device information's build version as a decimal number; 0 while it is
// not (yet) a number.
std::int64_t buildVersionNumber();
// Milliseconds since 1970 on the window's clock.
std::int64_t nowMs();
}  // namespace im_ids
