#pragma once

#include <string>

// An error of the crash module: a code and a description in the domain "HzqErrorDomain".
struct HzqError {
  std::string domain;
  int code = 0;
  std::string description;
};

class HzqErrorPopulator {
 public:
  // Fills the caller's error slot; false (and nothing stored) without one.
  static bool populateError(HzqError* slot, int code, const std::string& description);
};
