// The pending read of one connection: bytes come in as the socket delivers them and leave as
// one result per completed read, either up to and including a terminator or of a fixed length.
// A terminator split between two deliveries is still found.
#pragma once

#include <cstddef>
#include <string>

namespace vosk {

class ReadAssembler {
 public:
  enum class Status { kPending, kComplete, kOverflow };

  void append(const char* data, std::size_t n);
  // One read is pending at a time; a new one replaces the pending one.
  void readToData(std::string terminator, long tag, std::size_t maxBytes);
  void readToLength(std::size_t length, long tag);
  bool hasPendingRead() const { return mode_ != Mode::kNone; }
  std::size_t heldBytes() const { return buf_.size() - head_; }
  // A read has begun: some of its bytes are here, not all.
  bool midRead() const { return hasPendingRead() && (heldBytes() > 0 || !result_.empty()); }
  // The tag of the pending read (0 without one).
  long pendingTag() const { return hasPendingRead() ? tag_ : 0; }

  // Tries to complete the pending read. kComplete hands the result and its tag out and clears
  // the pending read; kOverflow means a terminator read passed its byte bound.
  Status complete(std::string& result, long& tag);

 private:
  enum class Mode { kNone, kTerminator, kLength };
  void consume(std::size_t n, std::string& into);

  std::string buf_;
  std::size_t head_ = 0;  // bytes before head_ are already consumed
  std::string result_;    // bytes of the current read moved out of the buffer so far
  Mode mode_ = Mode::kNone;
  std::string term_;
  std::size_t target_ = 0;
  std::size_t maxBytes_ = 0;
  long tag_ = 0;
};

}  // namespace vosk
