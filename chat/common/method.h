// The HTTP methods of the HTTP client wrapper's requests.
#pragma once

#include <QString>

enum class Method { get, post, put, patch, delete_, head };

// The method's text by position: "GET", "POST", "PUT", "PATCH", "DELETE", "HEAD".
inline QString methodValue(Method method) {
  static const char* const names[] = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD"};
  return QString::fromLatin1(names[static_cast<int>(method)]);
}
