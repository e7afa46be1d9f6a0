// The local mirroring receiver's exported interface.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Starts the receiver under `serviceName` (UTF-8; null counts as empty). 1 when it runs
// afterwards, 0 when it failed to start.
__attribute__((visibility("default"))) int startAPS(const char* serviceName);
// Stops a receiver that startAPS made; nothing before the first startAPS.
__attribute__((visibility("default"))) void stopAPS(void);

// Name of the notification posted on the main thread when a sender tears down its mirroring
// stream; its object is that sender's control connection (the stream of no other sender
// ended).
__attribute__((visibility("default"))) extern const char* const APConnectionTeardownNotification;

#ifdef __cplusplus
}
#endif
