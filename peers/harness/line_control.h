// A peer's control connection on loopback: one JSON object a line out, one
// answer a line back; a command the peer refuses throws.
#pragma once

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace peers {

class LineControl {
 public:
  explicit LineControl(int port = 0) : port_(port) {}
  ~LineControl() { close(); }
  LineControl(const LineControl&) = delete;
  LineControl& operator=(const LineControl&) = delete;

  // A new port (a restarted peer): the old connection goes.
  void setPort(int port) {
    close();
    port_ = port;
  }
  int port() const { return port_; }

  nlohmann::json command(const nlohmann::json& cmd) {
    connect();
    const std::string line = cmd.dump() + "\n";
    if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size()))
      throw std::runtime_error("peer control write failed");
    std::string reply;
    char c;
    while (::recv(fd_, &c, 1, 0) == 1 && c != '\n')
      reply.push_back(c);
    auto answer = nlohmann::json::parse(reply, nullptr, false);
    if (answer.is_discarded() || !answer.value("ok", false))
      throw std::runtime_error("peer refused " + cmd.dump() + ": " + reply);
    return answer;
  }

 private:
  void connect() {
    if (fd_ >= 0)
      return;
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close();
      throw std::runtime_error("cannot reach the peer's control port");
    }
  }
  void close() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }

  int port_;
  int fd_ = -1;
};

// The port a peer printed as "<tag> <n>" among `lines`, 0 when it printed none.
template <typename Lines>
int printedPort(const Lines& lines, const std::string& tag) {
  for (const auto& line : lines)
    if (line.rfind(tag + " ", 0) == 0)
      return std::stoi(line.substr(tag.size() + 1));
  return 0;
}

}  // namespace peers
