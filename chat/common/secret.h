// A secret text (password, token, session key, cookie). It converts to nothing:
// reading it takes an explicit reveal(), and the logger refuses it outright.
#pragma once

#include <QString>

class Secret {
 public:
  Secret() = default;
  explicit Secret(QString value) : value_(std::move(value)) {}
  const QString& reveal() const { return value_; }
  bool isEmpty() const { return value_.isEmpty(); }
  friend bool operator==(const Secret& a, const Secret& b) { return a.value_ == b.value_; }

 private:
  QString value_;
};
