// One shared serial queue for the module's fire-and-forget file work (removals, dump writes):
// jobs run in order on a worker thread and report nothing back.
#pragma once

#include <functional>

namespace hzq {

void runInBackground(std::function<void()> job);
// Returns when every job queued before the call has run (shutdown and tests).
void drainBackground();
// Whether the caller is one of the queue's jobs (which a drain would wait for).
bool inBackground();

}  // namespace hzq
