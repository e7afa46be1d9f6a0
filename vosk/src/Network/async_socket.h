// One accepted TCP connection: a pending read (to a terminator or of a length) delivered to
// its delegate, and a writer that finishes partial writes when the descriptor is writable.
// Every operation runs on the owning server's poll thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "vosk/src/Network/read_assembler.h"

namespace vosk {

class AsyncSocket;

class AsyncSocketDelegate {
 public:
  virtual ~AsyncSocketDelegate() = default;
  // `data` is the socket's own buffer, emptied when the call returns: copy what is kept.
  virtual void didReadData(AsyncSocket& sock, std::string& data, long tag) = 0;
};

class AsyncSocket {
 public:
  // fd -1 makes a socket without a descriptor whose written bytes are collected (in-process
  // drivers: fuzzing and unit tests).
  AsyncSocket(int fd, AsyncSocketDelegate* delegate);
  ~AsyncSocket();
  AsyncSocket(const AsyncSocket&) = delete;
  AsyncSocket& operator=(const AsyncSocket&) = delete;

  // Time-outs are accepted and not applied (every caller passes -1).
  void readDataToData(std::string terminator, double timeout, long tag, std::size_t maxBytes);
  void readDataToLength(std::size_t length, double timeout, long tag);
  void writeData(const std::string& bytes, double timeout, long tag);
  // Closes quietly (the server's stop).
  void disconnect();
  // Closes because of a fault of the peer's; the server reports the disconnect with `reason`.
  void closeWithError(std::string reason);

  std::uint16_t connectedPort() const;
  // The peer's numeric address ("" for a connection without a socket).
  std::string connectedHost() const;

  // The poll loop's side.
  int fd() const { return fd_; }
  // Some bytes of the pending read have come, not all of them.
  bool midRead() const { return reader_.midRead(); }
  // The tag of the pending read (0 without one).
  long pendingReadTag() const { return reader_.pendingTag(); }
  // Reads completed so far.
  std::uint64_t completedReads() const { return completedReads_; }
  bool isOpen() const { return open_; }
  // Reading pauses while replies wait for a peer that does not read them.
  static constexpr std::size_t kMaxUnsentBytes = 1024 * 1024;
  bool wantsRead() const {
    return open_ && reader_.hasPendingRead() && out_.size() - outHead_ < kMaxUnsentBytes;
  }
  bool wantsWrite() const { return open_ && fd_ >= 0 && outHead_ < out_.size(); }
  // Bytes read from the descriptor: completes pending reads and calls the delegate.
  void deliver(const char* data, std::size_t n);
  // Writes what is waiting; false on a write error (logged).
  bool flushWrites();
  // A close asked for by closeWithError that the server has not reported yet.
  bool hasUnreportedFailure() const { return failed_ && !failureReported_; }
  const std::string& failureReason() const { return failureReason_; }
  void markFailureReported() { failureReported_ = true; }
  // Bytes written to a socket without a descriptor, taken out.
  std::string takeWritten();

 private:
  void readStep();

  int fd_;
  AsyncSocketDelegate* delegate_;
  bool open_ = true;
  bool inStep_ = false;
  bool failed_ = false;
  bool failureReported_ = false;
  std::string failureReason_;
  std::uint64_t completedReads_ = 0;
  ReadAssembler reader_;
  std::string result_;
  std::string out_;
  std::size_t outHead_ = 0;
};

}  // namespace vosk
