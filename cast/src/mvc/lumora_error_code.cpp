#include "mvc/lumora_error_code.h"

namespace lumora {
namespace {

bool In(int32_t c, int32_t lo, int32_t hi) {
  return c >= lo && c <= hi;
}

}  // namespace

UIErrorCode UIErrorFromResult(int32_t c) {
  if (c < 1000)
    return static_cast<UIErrorCode>(c);
  if (In(c, 1000, 1999) || In(c, 6000, 7999))
    return kUIErrorRequestFailed;
  if (In(c, 4001, 5000))
    return kUIErrorServer;
  if (In(c, 21000, 23000))
    return c == 21008 ? kUIErrorUpdateRequired : kUIErrorServer;
  if (c == 80018)
    return kUIErrorCastDisconnected;
  if (In(c, 70000, 90000)) {
    switch (c) {
      case 71005:
      case 71006:
        return kUIErrorRequestFailed;
      case 71011:
        return kUIErrorReceiverBusy;
      case 71012:
        return kUIErrorCapabilityMismatch;
      case 71013:
      case 71014:
        return kUIErrorReconnectFailed;
      case 71015:
        return kUIErrorRecoverCapabilityMismatch;
      default:
        return kUIErrorPlatform;
    }
  }
  if (c == 92006 || c == 92011 || c == 92024 || c == 92039)
    return kUIErrorPinInvalid;
  if (c == 92019)
    return kUIErrorPinTooManyTries;
  if (In(c, 92001, 100000))
    return kUIErrorServer;
  if (c == 340011)
    return kUIErrorConfigCenter;
  return kUIErrorOther;
}

PaasErrorCode PaasErrorFromResult(int32_t c) {
  auto v = [](int32_t n) { return static_cast<PaasErrorCode>(n); };
  if (c < 1000)
    return v(c);
  if (In(c, 1000, 1999) || In(c, 6000, 7999))
    return v(1);
  if (In(c, 4001, 5000))
    return v(2);
  if (In(c, 21000, 23000)) {
    if (c == 21008)
      return v(102);
    if (In(c, 21012, 21017))
      return v(101);
    return v(2);
  }
  if (In(c, 70000, 90000))
    return v(c == 71005 || c == 71006 ? 1 : 3);
  if (c == 92006)
    return v(152);
  if (c == 92011 || c == 92024 || c == 92039)
    return v(151);
  if (c == 92019)
    return v(153);
  if (In(c, 92001, 100000))
    return v(2);
  return v(999);
}

UIErrorCode UIErrorFromExitReason(LumoraExitReason reason) {
  switch (reason) {
    case 80009:
    case 80023:
    case 80025:
    case 80052:
      return kUIErrorCastInterrupted;
    case 80017:
      return kUIErrorCastEnded;
    case 80018:
      return kUIErrorCastDisconnected;
    case 80021:
      return kUIErrorCastEndedSleep;
    case 80024:
    case 80031:
      return kUIErrorCastEndedLocked;
    default:
      return kUIErrorNone;
  }
}

}  // namespace lumora
