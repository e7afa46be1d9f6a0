// Bounds on what a sender can make the receiver hold. Settings: tests and hosts may change
// them before a start; the defaults are generous for real senders.
#pragma once

#include <cstddef>

namespace vosk {

struct Limits {
  std::size_t maxHeaderBytes = 64 * 1024;          // one request header, terminator included
  std::size_t maxContentLength = 1024 * 1024;      // one request body
  std::size_t maxPayloadBytes = 16 * 1024 * 1024;  // one mirroring packet payload
  std::size_t maxConnections = 64;                 // open connections of one server; at the cap
                                                   // a new one drops the oldest idle unpaired one
  int idleTimeoutMs = 5 * 60 * 1000;               // a connection with no traffic is closed
  int headerTimeoutMs = 10 * 1000;                 // a control request begun must be whole by then
  int requestGraceMs = 250;                        // what a sender's requests take at most: at
                                                   // the cap, a connection whose requests were
                                                   // on their way longer in all gives its place
                                                   // to a new one
  int acceptBackoffMs = 100;                       // no accepting this long after running out of
                                                   // descriptors
};

// Process-wide limits read by every server when it starts handling a connection.
Limits& limits();

}  // namespace vosk
