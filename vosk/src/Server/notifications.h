// Named notifications posted to the main thread (the receiver posts the teardown one).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vosk::notifications {

using Observer = std::function<void()>;
std::uint64_t addObserver(const std::string& name, Observer observer);
void removeObserver(std::uint64_t id);
// Any thread: the observers of `name` run later on the main thread.
void postOnMain(const std::string& name);

}  // namespace vosk::notifications
