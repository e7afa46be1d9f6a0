#include "dkw/util/wifi_link.h"

#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace lumora::platform_helper {
namespace {

constexpr size_t kAlign = 4;
size_t Align(size_t n) {
  return (n + kAlign - 1) & ~(kAlign - 1);
}

// Walks the attributes of [data, data + length); stops at the first malformed one.
template <typename F>
void ForEachAttr(const uint8_t* data, size_t length, F&& f) {
  size_t at = 0;
  while (at + sizeof(nlattr) <= length) {
    nlattr attr;
    std::memcpy(&attr, data + at, sizeof(attr));
    if (attr.nla_len < sizeof(nlattr) || attr.nla_len > length - at)
      return;
    f(static_cast<uint16_t>(attr.nla_type & NLA_TYPE_MASK), data + at + sizeof(nlattr),
      attr.nla_len - sizeof(nlattr));
    at += Align(attr.nla_len);
  }
}

uint32_t ReadU32(const uint8_t* p, size_t n) {
  uint32_t v = 0;
  if (n >= sizeof(v))
    std::memcpy(&v, p, sizeof(v));
  return v;
}

// Calls `f` for each generic netlink message of the buffer with its attribute area; false
// when the buffer holds a done or error message.
template <typename F>
bool ForEachMessage(const uint8_t* data, size_t length, F&& f) {
  size_t at = 0;
  while (at + sizeof(nlmsghdr) <= length) {
    nlmsghdr header;
    std::memcpy(&header, data + at, sizeof(header));
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > length - at)
      return false;
    if (header.nlmsg_type == NLMSG_DONE || header.nlmsg_type == NLMSG_ERROR)
      return false;
    size_t body = at + NLMSG_HDRLEN;
    size_t end = at + header.nlmsg_len;
    if (body + GENL_HDRLEN <= end)
      f(data + body + GENL_HDRLEN, end - body - GENL_HDRLEN);
    at += NLMSG_ALIGN(header.nlmsg_len);
  }
  return true;
}

class Socket {
 public:
  Socket() {
    fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC);
    if (fd_ < 0)
      return;
    timeval timeout{1, 0};  // the kernel answers at once; never hang on a missing reply
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Socket() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // One request: family, command, flags and one optional attribute.
  bool Send(uint16_t family,
            uint8_t cmd,
            uint16_t flags,
            uint16_t attr_type,
            const void* attr,
            size_t attr_len) {
    uint8_t buffer[256] = {};
    size_t attr_total = attr ? NLA_HDRLEN + attr_len : 0;
    size_t total = NLMSG_HDRLEN + GENL_HDRLEN + Align(attr_total);
    if (total > sizeof(buffer))
      return false;
    nlmsghdr header{};
    header.nlmsg_len = static_cast<uint32_t>(total);
    header.nlmsg_type = family;
    header.nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | flags);
    header.nlmsg_seq = ++seq_;
    std::memcpy(buffer, &header, sizeof(header));
    genlmsghdr genl{};
    genl.cmd = cmd;
    genl.version = 1;
    std::memcpy(buffer + NLMSG_HDRLEN, &genl, sizeof(genl));
    if (attr) {
      nlattr a{};
      a.nla_len = static_cast<uint16_t>(attr_total);
      a.nla_type = attr_type;
      std::memcpy(buffer + NLMSG_HDRLEN + GENL_HDRLEN, &a, sizeof(a));
      std::memcpy(buffer + NLMSG_HDRLEN + GENL_HDRLEN + NLA_HDRLEN, attr, attr_len);
    }
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return ::sendto(fd_, buffer, total, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) ==
           static_cast<ssize_t>(total);
  }

  // Receives one buffer; its length, or -1.
  ssize_t Receive(std::vector<uint8_t>& buffer) {
    buffer.resize(32768);
    ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    return n;
  }

 private:
  int fd_ = -1;
  uint32_t seq_ = 0;
};

std::string FormatMac(const uint8_t* p) {
  char text[18];
  std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", p[0], p[1], p[2], p[3], p[4],
                p[5]);
  return text;
}

}  // namespace

uint16_t ParseFamilyId(const uint8_t* data, size_t length) {
  uint16_t family = 0;
  ForEachMessage(data, length, [&](const uint8_t* attrs, size_t n) {
    ForEachAttr(attrs, n, [&](uint16_t type, const uint8_t* p, size_t len) {
      if (type == CTRL_ATTR_FAMILY_ID && len >= sizeof(uint16_t))
        std::memcpy(&family, p, sizeof(family));
    });
  });
  return family;
}

bool ParseInterfaces(const uint8_t* data, size_t length, std::vector<WifiInterface>& out) {
  return ForEachMessage(data, length, [&](const uint8_t* attrs, size_t n) {
    WifiInterface iface;
    ForEachAttr(attrs, n, [&](uint16_t type, const uint8_t* p, size_t len) {
      if (type == NL80211_ATTR_IFINDEX)
        iface.ifindex = ReadU32(p, len);
      else if (type == NL80211_ATTR_IFTYPE)
        iface.iftype = ReadU32(p, len);
      else if (type == NL80211_ATTR_SSID)
        iface.ssid.assign(reinterpret_cast<const char*>(p), len);
    });
    if (iface.ifindex != 0)
      out.push_back(std::move(iface));
  });
}

std::string SsidFromElements(const uint8_t* data, size_t length) {
  size_t at = 0;
  while (at + 2 <= length) {
    uint8_t id = data[at];
    uint8_t len = data[at + 1];
    if (len > length - at - 2)
      return std::string();
    if (id == 0)
      return std::string(reinterpret_cast<const char*>(data + at + 2), len);
    at += 2u + len;
  }
  return std::string();
}

bool ParseScan(const uint8_t* data, size_t length, WifiLink& associated, bool& found) {
  return ForEachMessage(data, length, [&](const uint8_t* attrs, size_t n) {
    ForEachAttr(attrs, n, [&](uint16_t type, const uint8_t* p, size_t len) {
      if (type != NL80211_ATTR_BSS || found)
        return;
      WifiLink bss;
      bool has_bssid = false;
      uint32_t status = UINT32_MAX;
      ForEachAttr(p, len, [&](uint16_t inner, const uint8_t* q, size_t qlen) {
        if (inner == NL80211_BSS_BSSID && qlen >= 6) {
          bss.bssid = FormatMac(q);
          has_bssid = true;
        } else if (inner == NL80211_BSS_STATUS) {
          status = ReadU32(q, qlen);
        } else if (inner == NL80211_BSS_INFORMATION_ELEMENTS) {
          bss.ssid = SsidFromElements(q, qlen);
        }
      });
      if (has_bssid && status == NL80211_BSS_STATUS_ASSOCIATED) {
        associated = bss;
        found = true;
      }
    });
  });
}

bool QueryWifiLink(WifiLink& link) {
  Socket sock;
  if (!sock.ok())
    return false;
  const char name[] = NL80211_GENL_NAME;
  if (!sock.Send(GENL_ID_CTRL, CTRL_CMD_GETFAMILY, 0, CTRL_ATTR_FAMILY_NAME, name, sizeof(name)))
    return false;
  std::vector<uint8_t> buffer;
  ssize_t n = sock.Receive(buffer);
  uint16_t family = n > 0 ? ParseFamilyId(buffer.data(), static_cast<size_t>(n)) : 0;
  if (family == 0)
    return false;

  if (!sock.Send(family, NL80211_CMD_GET_INTERFACE, NLM_F_DUMP, 0, nullptr, 0))
    return false;
  std::vector<WifiInterface> interfaces;
  for (int rounds = 0; rounds < 64; ++rounds) {
    n = sock.Receive(buffer);
    if (n <= 0 || !ParseInterfaces(buffer.data(), static_cast<size_t>(n), interfaces))
      break;
  }
  for (const WifiInterface& iface : interfaces) {
    if (iface.iftype != NL80211_IFTYPE_STATION)
      continue;
    if (!sock.Send(family, NL80211_CMD_GET_SCAN, NLM_F_DUMP, NL80211_ATTR_IFINDEX, &iface.ifindex,
                   sizeof(iface.ifindex)))
      continue;
    WifiLink bss;
    bool found = false;
    for (int rounds = 0; rounds < 256; ++rounds) {
      n = sock.Receive(buffer);
      if (n <= 0 || !ParseScan(buffer.data(), static_cast<size_t>(n), bss, found))
        break;
    }
    if (!found && iface.ssid.empty())
      continue;
    link.bssid = bss.bssid;
    link.ssid = iface.ssid.empty() ? bss.ssid : iface.ssid;
    return true;
  }
  return false;
}

}  // namespace lumora::platform_helper
