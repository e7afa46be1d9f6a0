// Named notifications posted to the main thread (the receiver posts the teardown one).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vosk::notifications {

// An observer gets the notice's object: what it is about (null when about nothing in
// particular).
using Observer = std::function<void(const void* object)>;
std::uint64_t addObserver(const std::string& name, Observer observer);
void removeObserver(std::uint64_t id);
// Any thread: the observers of `name` run later on the main thread with `object`.
void postOnMain(const std::string& name, const void* object = nullptr);

}  // namespace vosk::notifications
