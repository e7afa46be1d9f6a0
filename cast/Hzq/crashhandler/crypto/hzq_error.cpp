#include "crypto/hzq_error.h"

bool HzqErrorPopulator::populateError(HzqError* slot, int code, const std::string& description) {
  if (!slot)
    return false;
  slot->domain = "HzqErrorDomain";
  slot->code = code;
  slot->description = description;
  return true;
}
