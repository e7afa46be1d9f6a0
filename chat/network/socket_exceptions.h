// The three kinds of IM connection failure that the guarded zone tells apart:
// the tasks of the connection let them escape (to the unhandled-error handler),
// and the zone shuts the connection down and reconnects for the last two.
#pragma once

#include <stdexcept>
#include <string>

// A socket that failed to connect, read or write, or closed under a writer.
// The connection has already handled it (shutdown and reconnect); the zone only logs it.
class SocketException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Received bytes that do not parse as protocol-buffer messages (a frame that
// does not unwrap, a broken length prefix, a payload of the wrong type).
class ProtobufParseException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The in-place TLS upgrade failed, a refused server certificate included.
class TlsHandshakeException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
