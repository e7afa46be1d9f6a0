#include "dkw/util/wifi_link.h"

#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace lumora::platform_helper {
namespace {

using Bytes = std::vector<uint8_t>;

void Pad(Bytes& b) {
  while (b.size() % 4)
    b.push_back(0);
}

Bytes Attr(uint16_t type, const Bytes& payload) {
  Bytes out(4);
  uint16_t len = static_cast<uint16_t>(4 + payload.size());
  std::memcpy(out.data(), &len, 2);
  std::memcpy(out.data() + 2, &type, 2);
  out.insert(out.end(), payload.begin(), payload.end());
  Pad(out);
  return out;
}

Bytes U32(uint32_t v) {
  Bytes out(4);
  std::memcpy(out.data(), &v, 4);
  return out;
}

Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One generic netlink message with the given attribute area.
Bytes Message(uint16_t type, const Bytes& attrs) {
  Bytes out(NLMSG_HDRLEN + GENL_HDRLEN);
  nlmsghdr h{};
  h.nlmsg_len = static_cast<uint32_t>(out.size() + attrs.size());
  h.nlmsg_type = type;
  std::memcpy(out.data(), &h, sizeof(h));
  out.insert(out.end(), attrs.begin(), attrs.end());
  return out;
}

Bytes Done() {
  Bytes out(NLMSG_HDRLEN + 4);
  nlmsghdr h{};
  h.nlmsg_len = static_cast<uint32_t>(out.size());
  h.nlmsg_type = NLMSG_DONE;
  std::memcpy(out.data(), &h, sizeof(h));
  return out;
}

TEST(WifiLink, FamilyReply) {
  uint16_t id = 28;
  Bytes id_bytes(2);
  std::memcpy(id_bytes.data(), &id, 2);
  Bytes reply = Message(GENL_ID_CTRL, Join({Attr(CTRL_ATTR_FAMILY_NAME, Text("nl80211")),
                                            Attr(CTRL_ATTR_FAMILY_ID, id_bytes)}));
  EXPECT_EQ(ParseFamilyId(reply.data(), reply.size()), 28);
  Bytes error(NLMSG_HDRLEN + 20);
  nlmsghdr h{};
  h.nlmsg_len = static_cast<uint32_t>(error.size());
  h.nlmsg_type = NLMSG_ERROR;
  std::memcpy(error.data(), &h, sizeof(h));
  EXPECT_EQ(ParseFamilyId(error.data(), error.size()), 0);
  // Cut anywhere: never a read past the buffer, never a family.
  for (size_t cut = 0; cut < reply.size(); ++cut)
    EXPECT_EQ(ParseFamilyId(reply.data(), cut), 0) << cut;
}

TEST(WifiLink, InterfaceDump) {
  Bytes station = Message(28, Join({Attr(NL80211_ATTR_IFINDEX, U32(3)),
                                    Attr(NL80211_ATTR_IFTYPE, U32(NL80211_IFTYPE_STATION)),
                                    Attr(NL80211_ATTR_SSID, Text("Office 5G"))}));
  Bytes monitor = Message(28, Join({Attr(NL80211_ATTR_IFINDEX, U32(4)),
                                    Attr(NL80211_ATTR_IFTYPE, U32(NL80211_IFTYPE_MONITOR))}));
  Bytes buffer = Join({station, monitor});
  std::vector<WifiInterface> found;
  EXPECT_TRUE(ParseInterfaces(buffer.data(), buffer.size(), found));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].ifindex, 3u);
  EXPECT_EQ(found[0].iftype, static_cast<uint32_t>(NL80211_IFTYPE_STATION));
  EXPECT_EQ(found[0].ssid, "Office 5G");
  EXPECT_EQ(found[1].ssid, "");
  found.clear();
  Bytes done = Done();
  EXPECT_FALSE(ParseInterfaces(done.data(), done.size(), found));
  EXPECT_TRUE(found.empty());

  struct Case {
    const char* name;
    Bytes buffer;
  };
  const size_t first_attr = NLMSG_HDRLEN + GENL_HDRLEN;
  Bytes short_attr = station;
  short_attr.at(first_attr) = 2;  // an attribute shorter than its header
  short_attr.at(first_attr + 1) = 0;
  Bytes long_attr = station;
  long_attr.at(first_attr) = 0xff;  // longer than the message
  long_attr.at(first_attr + 1) = 0x7f;
  Bytes long_message = station;
  long_message[0] = 0xff;
  long_message[1] = 0xff;
  const Case malformed[] = {
      {"attribute shorter than its header", short_attr},
      {"attribute longer than the message", long_attr},
      {"message longer than the buffer", long_message},
      {"truncated header", Bytes(station.begin(), station.begin() + 10)},
  };
  for (const Case& c : malformed) {
    SCOPED_TRACE(c.name);
    std::vector<WifiInterface> out;
    ParseInterfaces(c.buffer.data(), c.buffer.size(), out);
    for (const WifiInterface& i : out)
      EXPECT_LE(i.ssid.size(), 32u);
  }
}

TEST(WifiLink, ScanFindsTheAssociatedAccessPoint) {
  Bytes ies = Join({Bytes{1, 2, 0x82, 0x84}, Bytes{0, 4, 'H', 'o', 'm', 'e'}});
  auto bss = [&](const Bytes& mac, uint32_t status) {
    return Message(28, Attr(NL80211_ATTR_BSS, Join({Attr(NL80211_BSS_BSSID, mac),
                                                    Attr(NL80211_BSS_STATUS, U32(status)),
                                                    Attr(NL80211_BSS_INFORMATION_ELEMENTS, ies)})));
  };
  Bytes other = bss({1, 2, 3, 4, 5, 6}, NL80211_BSS_STATUS_AUTHENTICATED);
  Bytes mine = bss({0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5}, NL80211_BSS_STATUS_ASSOCIATED);
  Bytes buffer = Join({other, mine});
  WifiLink link;
  bool found = false;
  EXPECT_TRUE(ParseScan(buffer.data(), buffer.size(), link, found));
  ASSERT_TRUE(found);
  EXPECT_EQ(link.bssid, "a0:b1:c2:d3:e4:f5");
  EXPECT_EQ(link.ssid, "Home");

  for (size_t cut = 0; cut < mine.size(); ++cut) {
    WifiLink partial;
    bool got = false;
    ParseScan(mine.data(), cut, partial, got);
    EXPECT_FALSE(got) << cut;
  }
}

TEST(WifiLink, InformationElements) {
  struct Case {
    Bytes ies;
    std::string ssid;
  };
  const Case cases[] = {
      {{0, 3, 'a', 'b', 'c'}, "abc"},
      {{3, 1, 6, 0, 2, 'x', 'y'}, "xy"},
      {{0, 0}, ""},
      {{0, 9, 'a'}, ""},     // longer than the list
      {{3, 200, 0, 1}, ""},  // a skipped element running past the end
      {{7}, ""},
      {{}, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SsidFromElements(c.ies.data(), c.ies.size()), c.ssid);
}

TEST(WifiLink, LiveQueryWithoutWirelessInterfaceFindsNothing) {
  // Machines here have no Wi-Fi; where one has, the query must still return promptly.
  WifiLink link;
  bool connected = QueryWifiLink(link);
  if (!connected) {
    EXPECT_EQ(link.ssid, "");
    EXPECT_EQ(link.bssid, "");
  } else {
    EXPECT_EQ(link.bssid.size() == 17 || link.bssid.empty(), true);
  }
}

}  // namespace
}  // namespace lumora::platform_helper
