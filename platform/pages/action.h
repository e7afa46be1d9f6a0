// Actions: a named message with an optional payload of any type.
#pragma once

#include <any>
#include <string>
#include <utility>

namespace platform::pages {

struct Action {
  std::string type;
  std::any payload;

  // The payload as T. A payload of another type (or none) throws
  // std::bad_any_cast, so a reducer handed the wrong payload fails the dispatch.
  template <class T>
  const T& as() const {
    if (const T* p = std::any_cast<T>(&payload))
      return *p;
    throw std::bad_any_cast();
  }
  bool hasPayload() const { return payload.has_value(); }
};

inline Action makeAction(std::string type, std::any payload = {}) {
  return Action{std::move(type), std::move(payload)};
}

// Dispatched by the framework to every effect table of a page and its
// components: once after the views are built, once when the page goes away.
namespace Lifecycle {
inline constexpr const char* initState = "lifecycle/initState";
inline constexpr const char* dispose = "lifecycle/dispose";
}  // namespace Lifecycle

}  // namespace platform::pages
