// Runs a test body as an ordinary user when the tests run as root, for the
// permission checks that root would bypass.
#pragma once

#include <functional>
#include <string>

namespace peers {

enum class Unprivileged {
  // The user and group "nobody" (no supplementary groups).
  kAsNobody,
  // A new user namespace in which the current user is the ordinary user 1000
  // and holds no capabilities: files keep their real owners, and the owner's
  // permission bits apply to the body as to anyone else.
  kInUserNamespace,
};

struct UnprivilegedRun {
  std::string way;    // how it was (to be) run, for messages
  bool ran = false;   // the body ran in a child without root's rights
  int exitCode = -1;  // the body's return value (or 128 + signal)
  std::string why;    // when it did not run: the reason
};

// Forks; the child gives up root's rights in the given way, checks that it
// cannot take them back, runs `body` and exits with its return value. Call it
// only as root. As "nobody", everything the body touches must be made by the
// body itself, as that user.
UnprivilegedRun runUnprivileged(const std::function<int()>& body, Unprivileged way);

// `body` once in each way the machine allows, in the order above. The result
// ran if any way did; its exit code is the first failing run's (way names
// it), else 0 (way names every way that ran); why gives the ways not allowed
// and their reasons.
UnprivilegedRun runUnprivilegedEachWay(const std::function<int()>& body);

}  // namespace peers
