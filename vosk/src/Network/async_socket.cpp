#include "vosk/src/Network/async_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "vosk/src/log.h"

namespace vosk {

AsyncSocket::AsyncSocket(int fd, AsyncSocketDelegate* delegate) : fd_(fd), delegate_(delegate) {}

AsyncSocket::~AsyncSocket() {
  disconnect();
}

void AsyncSocket::readDataToData(std::string terminator,
                                 double /*timeout*/,
                                 long tag,
                                 std::size_t maxBytes) {
  reader_.readToData(std::move(terminator), tag, maxBytes);
  readStep();
}

void AsyncSocket::readDataToLength(std::size_t length, double /*timeout*/, long tag) {
  reader_.readToLength(length, tag);
  readStep();
}

void AsyncSocket::deliver(const char* data, std::size_t n) {
  if (!open_)
    return;
  reader_.append(data, n);
  readStep();
}

void AsyncSocket::readStep() {
  // A delegate asks for the next read from inside its callback: the loop below picks it up
  // rather than recursing.
  if (inStep_)
    return;
  inStep_ = true;
  while (open_ && reader_.hasPendingRead()) {
    long tag = 0;
    const ReadAssembler::Status st = reader_.complete(result_, tag);
    if (st == ReadAssembler::Status::kOverflow) {
      closeWithError("read bound exceeded");
      break;
    }
    if (st != ReadAssembler::Status::kComplete)
      break;
    ++completedReads_;
    delegate_->didReadData(*this, result_, tag);
    result_.clear();
  }
  inStep_ = false;
}

void AsyncSocket::writeData(const std::string& bytes, double /*timeout*/, long /*tag*/) {
  if (!open_)
    return;
  if (outHead_ == out_.size()) {
    out_.clear();
    outHead_ = 0;
  }
  out_ += bytes;
  if (fd_ >= 0 && !flushWrites())
    closeWithError("write failed");
}

bool AsyncSocket::flushWrites() {
  while (outHead_ < out_.size()) {
    const ssize_t n = ::send(fd_, out_.data() + outHead_, out_.size() - outHead_, MSG_NOSIGNAL);
    if (n > 0) {
      outHead_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return true;  // the rest goes when the descriptor is writable
    if (n < 0 && errno == EINTR)
      continue;
    log("warning: socket write failed");
    return false;
  }
  out_.clear();
  outHead_ = 0;
  return true;
}

std::string AsyncSocket::takeWritten() {
  std::string out = out_.substr(outHead_);
  out_.clear();
  outHead_ = 0;
  return out;
}

void AsyncSocket::disconnect() {
  if (!open_)
    return;
  open_ = false;
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void AsyncSocket::closeWithError(std::string reason) {
  if (!open_)
    return;
  failed_ = true;
  failureReason_ = std::move(reason);
  // Keep the collected output of a descriptor-less socket readable for its driver.
  open_ = false;
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

std::uint16_t AsyncSocket::connectedPort() const {
  if (fd_ < 0)
    return 0;
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return 0;
  return ntohs(addr.sin_port);
}

std::string AsyncSocket::connectedHost() const {
  if (fd_ < 0)
    return std::string();
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return std::string();
  char host[INET6_ADDRSTRLEN] = {0};
  const void* where =
      addr.ss_family == AF_INET6
          ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr)
          : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&addr)->sin_addr);
  if (!::inet_ntop(addr.ss_family, where, host, sizeof host))
    return std::string();
  return host;
}

}  // namespace vosk
