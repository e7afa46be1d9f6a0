// Errors of HTTP layers that the guarded zone and the error-report filter tell
// apart: any HTTP failure, and a reply with an unwanted status (a file-cache
// download answered 404, say), which carries the status and the address.
#pragma once

#include <QString>

#include <stdexcept>
#include <string>

class HttpException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class HttpStatusException : public HttpException {
 public:
  HttpStatusException(int statusCode, QString url)
      : HttpException("HttpStatusException: status " + std::to_string(statusCode) + " for " +
                      url.toStdString()),
        statusCode(statusCode),
        url(std::move(url)) {}
  int statusCode;
  QString url;
};
