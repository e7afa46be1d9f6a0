// Running work on the host program's main thread from plain C++ code (dkw, mavix), without
// a UI toolkit in these libraries.
//
// The host installs a poster: a function that runs a callable later, on its main thread (the
// casting app hands it Qt's queued invocation). Until a poster is installed, and whenever it
// is removed again, posted tasks wait in this layer's own queue; a test (or a host without a
// toolkit) drains that queue by hand with runPending() on the thread it treats as main.
//
// One process-wide state: the layer is a shared library so that dkw and mavix see the same
// queue and the same poster.
#pragma once

#include <cstddef>
#include <functional>

namespace platform::mainthread {

using Task = std::function<void()>;
// Must queue the task for the main thread and return; it must never run it inside the call.
using Poster = std::function<void(Task)>;

// Installs the host's poster (any thread). Tasks already waiting in the built-in queue are
// handed to it first, in posting order. An empty poster goes back to the built-in queue.
void setPoster(Poster poster);
bool hasPoster();

// Runs `task` later on the main thread (any thread may post; an empty task is ignored).
// Tasks run in posting order; the call never runs the task itself.
void post(Task task);

// Runs, on the calling thread, the tasks that were waiting in the built-in queue when the
// call began, in posting order, and returns how many ran. Tasks they post wait for the next
// call, so a test can step the queue one round at a time.
std::size_t runPending();
// Runs rounds until the built-in queue is empty (at most `maxRounds`); returns the count run.
std::size_t runUntilIdle(std::size_t maxRounds = 1000);
// Number of tasks waiting in the built-in queue.
std::size_t pendingCount();
// Destroys the waiting tasks without running them; returns how many were dropped.
std::size_t discardPending();

}  // namespace platform::mainthread
