// A one-request HTTP helper: the result comes once to the callback on the client's looper.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>

namespace lumora::platform {

using HttpUtilCallback = std::function<void(int code, const char* data, size_t length)>;

class IHttpUtil {
 public:
  virtual ~IHttpUtil() = default;
  // Replaces the response callback (one-shot).
  virtual void SetUpCallBack(const HttpUtilCallback& callback) = 0;
  // "POST" posts the body, "GET" gets; any other method sends nothing and never calls back.
  virtual void Send(const std::string& url,
                    const std::string& method,
                    const std::map<std::string, std::string>& headers,
                    const char* body,
                    int length) = 0;
};

}  // namespace lumora::platform
