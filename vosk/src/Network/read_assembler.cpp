#include "vosk/src/Network/read_assembler.h"

#include <cstring>
#include <string_view>

namespace vosk {

void ReadAssembler::append(const char* data, std::size_t n) {
  if (head_ > 0 && head_ >= buf_.size() / 2) {
    buf_.erase(0, head_);
    head_ = 0;
  }
  buf_.append(data, n);
}

void ReadAssembler::readToData(std::string terminator, long tag, std::size_t maxBytes) {
  mode_ = terminator.empty() ? Mode::kNone : Mode::kTerminator;
  term_ = std::move(terminator);
  maxBytes_ = maxBytes;
  tag_ = tag;
  result_.clear();
}

void ReadAssembler::readToLength(std::size_t length, long tag) {
  mode_ = Mode::kLength;
  target_ = length;
  tag_ = tag;
  result_.clear();
}

void ReadAssembler::consume(std::size_t n, std::string& into) {
  into.append(buf_, head_, n);
  head_ += n;
  if (head_ == buf_.size()) {
    buf_.clear();
    head_ = 0;
  }
}

ReadAssembler::Status ReadAssembler::complete(std::string& result, long& tag) {
  const std::size_t held = heldBytes();
  if (mode_ == Mode::kTerminator) {
    // The tail kept back from the last attempt is searched again with the new bytes, so only
    // held bytes need searching.
    std::string_view view(buf_.data() + head_, held);
    const std::size_t at = view.find(term_);
    if (at != std::string_view::npos) {
      const std::size_t take = at + term_.size();
      if (result_.size() + take > maxBytes_)
        return Status::kOverflow;
      consume(take, result_);
      result.swap(result_);
      result_.clear();
      tag = tag_;
      mode_ = Mode::kNone;
      return Status::kComplete;
    }
    const std::size_t keep = term_.size() - 1;
    if (held > keep)
      consume(held - keep, result_);
    if (result_.size() + heldBytes() >= maxBytes_)
      return Status::kOverflow;
    return Status::kPending;
  }
  if (mode_ == Mode::kLength) {
    const std::size_t missing = target_ - result_.size();
    if (held >= missing) {
      consume(missing, result_);
      result.swap(result_);
      result_.clear();
      tag = tag_;
      mode_ = Mode::kNone;
      return Status::kComplete;
    }
    consume(held, result_);
    return Status::kPending;
  }
  return Status::kPending;
}

}  // namespace vosk
