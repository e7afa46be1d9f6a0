// The casting app's error values for the windows (UIErrorCode, turned into a user text) and for
// the embedded use's delegate (PaasErrorCode), and the tables that map a platform result code
// or a cast exit reason onto them.
#pragma once

#include <cstdint>

namespace lumora {

enum UIErrorCode : int32_t {
  kUIErrorNone = 0,
  kUIErrorNetwork = 1,
  kUIErrorPinInvalid = 2,
  kUIErrorCastDisconnected = 3,
  kUIErrorCastEnded = 4,
  kUIErrorCastEndedSleep = 5,
  kUIErrorCastEndedLocked = 6,
  kUIErrorRequestFailed = 7,
  kUIErrorCastInterrupted = 8,
  kUIErrorServer = 9,
  kUIErrorPlatform = 10,
  kUIErrorNetworkLost = 11,
  kUIErrorCapabilityMismatch = 12,
  kUIErrorPinTooManyTries = 13,
  kUIErrorConfigCenter = 14,
  kUIErrorUpdateRequired = 15,
  kUIErrorReceiverBusy = 16,
  kUIErrorUnassigned = 17,
  kUIErrorReconnectFailed = 18,
  kUIErrorRecoverCapabilityMismatch = 19,
  // The code added during a cast names a receiver the cast already reaches.
  kUIErrorReceiverAlreadyCasting = 20,
  kUIErrorOther = 999,
};

// Used by its numbers: 1, 2, 3, 101, 102, 151, 152, 153, 999, and codes below 1000.
enum PaasErrorCode : int32_t {};

using LumoraExitReason = int32_t;

// A result code below 1000 (negative ones too) is its own value in both mappings.
UIErrorCode UIErrorFromResult(int32_t code);
PaasErrorCode PaasErrorFromResult(int32_t code);
// An exit reason no row names gives 0: such an end shows no error.
UIErrorCode UIErrorFromExitReason(LumoraExitReason reason);

}  // namespace lumora
