// Runs a test body as an ordinary user when the tests run as root, for the
// permission checks that root would bypass.
#pragma once

#include <functional>
#include <string>

namespace peers {

struct UnprivilegedRun {
  bool ran = false;   // the body ran in a child without root's rights
  int exitCode = -1;  // the body's return value (or 128 + signal)
  std::string why;    // when it did not run: the reason
};

// Forks; the child drops to the user and group "nobody" (no supplementary
// groups), checks that it cannot take root back, runs `body` and exits with
// its return value. Call it only as root; everything the body touches must be
// made by the body itself, as that user.
UnprivilegedRun runUnprivileged(const std::function<int()>& body);

}  // namespace peers
