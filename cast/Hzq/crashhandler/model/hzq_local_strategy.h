// The crash module's server-driven configuration; a command-510 reply carries a new one.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "codec/vorb_stream.h"
#include "model/hzq_archive.h"

namespace hzq {

struct HzqSecurity : analyticsquil::VorbStructBase {
  std::string encKey;
  std::string encPubKey;
  void writeTo(analyticsquil::VorbWriter& os) const override;
  void readFrom(analyticsquil::VorbReader& is) override;
  void resetDefautlt() override;
  std::string className() const override { return "hzq.HzqSecurity"; }
};

struct HzqStrategy : analyticsquil::VorbStructBase {
  bool enable = true;
  bool userInfoEnable = true;
  bool queryEnable = true;
  std::string url;
  std::string expUrl;
  HzqSecurity security;
  std::map<std::string, std::string> valueMap;
  int64_t strategylastUpdateTime = 0;
  std::string httpsUrl;
  std::string httpsExpUrl;
  void writeTo(analyticsquil::VorbWriter& os) const override;
  void readFrom(analyticsquil::VorbReader& is) override;
  void resetDefautlt() override;
  std::string className() const override { return "hzq.HzqStrategy"; }
};

}  // namespace hzq

// Classes whose objects a reply body can fill (the protocol-data registry requires it).
class HzqLocalObjInitWithPexProtocol {
 public:
  virtual ~HzqLocalObjInitWithPexProtocol() = default;
  virtual void initLocalObjWithPexBuffer(analyticsquil::VorbReader* stream) = 0;
};

class HzqLocalStrategy : public HzqLocalObject, public HzqLocalObjInitWithPexProtocol {
 public:
  HzqLocalStrategy();

  std::optional<std::string> encKey;
  std::optional<std::string> encPubKey;
  bool enable = true;
  bool userInfoEnable = true;
  bool queryEnable = true;
  std::optional<std::string> url;
  std::optional<std::string> expUrl;
  // Switches; "B1" is the hang monitor's, "isMerge" = "true" merges repeated crashes.
  std::optional<std::map<std::string, std::string>> valueMap;
  int64_t strategylastUpdateTime = 0;
  std::optional<std::string> httpsUrl;
  std::optional<std::string> httpsExpUrl;

  void initLocalObjWithPexBuffer(analyticsquil::VorbReader* stream) override;
  // Each of the four addresses that is not an "https:" address takes the current strategy's,
  // so a reply can never move uploads off TLS.
  void repairAddresses(const HzqLocalStrategy& current);
  bool isEqual(const HzqLocalStrategy* other) const;
  std::string reasonDesc(const std::optional<std::string>& status) const;
  std::string description(const std::optional<std::string>& strategyStatus) const;
  std::string debugDescription() const;

  void encodeWithCoder(HzqArchiver& coder) const override;
  void initWithCoder(const HzqUnarchiver& coder) override;
  HZQ_LOCAL_OBJECT_CLASS(HzqLocalStrategy)
};

// The truth of a switch value as the server writes it ("1", "true", "YES" are on).
bool hzqBoolValue(const std::string& text);
