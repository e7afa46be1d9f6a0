// The platform's own HTTP/1.1 client: one object carries one request over a
// connection of its own (plain TCP for http, TLS for https) and reports the
// outcome to an observer on the looper's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace lumora::base {

class Looper;

// Results and close codes that reach the observer.
enum HttpResultCode {
  HTTP_RESULT_OK = 0,            // OnResponse: status 200
  HTTP_RESULT_STATUS = 6000,     // OnResponse: any other status
  HTTP_RESULT_BAD_REPLY = 6001,  // OnClose: the reply could not be parsed
  HTTP_RESULT_TIMEOUT = 6002,    // OnClose: no complete reply within the time-out
};

class HttpClient;

class HttpClientObserver {
 public:
  virtual ~HttpClientObserver() = default;
  virtual void OnConnecting(HttpClient* client) = 0;
  virtual void OnConnect(HttpClient* client) = 0;
  virtual void OnRequest(HttpClient* client) = 0;
  virtual void OnResponse(HttpClient* client,
                          int32_t code,
                          const unsigned char* body,
                          size_t len) = 0;
  virtual void OnClose(HttpClient* client, int32_t code) = 0;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual void SetHost(const char* host) = 0;
  // A port written in the URL is used; otherwise 443 for https, 80 for any
  // other scheme. `port` is kept for the callers' sake and changes nothing.
  virtual void SetUrl(const char* url, int32_t port) = 0;
  virtual void SetTimeout(int32_t timeout_ms) = 0;
  virtual void SetRequestHeader(const char* name, const char* value) = 0;
  virtual void ClearRequestHeader() = 0;
  virtual void AddRequestMultiForm(const char* boundary, const char* name, const char* value) = 0;
  virtual bool AddRequestMultiFormFile(const char* boundary,
                                       const char* name,
                                       const char* file_name,
                                       const char* path) = 0;
  virtual void AddRequestMultiFormEnd(const char* boundary) = 0;
  virtual void EndRequestMultiForm(const char* boundary,
                                   const char* name,
                                   const char* file_name,
                                   const unsigned char* data,
                                   size_t len) = 0;
  virtual void ClearRequestMultiForm() = 0;
  virtual const char* GetResponseHeader(const char* name) = 0;
  virtual void ClearResponseHeader() = 0;
  virtual bool Get() = 0;
  virtual bool Post(const unsigned char* body, size_t len) = 0;
  virtual bool PostMultiForm() = 0;
  virtual void Close() = 0;
  virtual int32_t GetHttpState() = 0;
  virtual void DetachObserver() = 0;
};

std::unique_ptr<HttpClient> CreateHttpClient(std::shared_ptr<Looper> looper,
                                             HttpClientObserver* observer);

}  // namespace lumora::base
