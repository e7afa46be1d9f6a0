// Texts of libuv error codes for log lines; 0 (no error) reads "nullptr", as libuv gives no
// text for it.
#pragma once

#include <uv.h>

namespace lumora::base {

// The message of a libuv error code ("connection refused").
inline const char* UvErrorText(int code) {
  const char* text = code ? uv_strerror(code) : nullptr;
  return text ? text : "nullptr";
}

// The symbolic name of a libuv error code ("ECONNREFUSED").
inline const char* UvErrorName(int code) {
  const char* name = code ? uv_err_name(code) : nullptr;
  return name ? name : "nullptr";
}

}  // namespace lumora::base
