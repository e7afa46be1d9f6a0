// One start of the application, and the command-640 package of the stored starts.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/vorb_stream.h"
#include "model/hzq_archive.h"
#include "upload/hzq_request_package.h"

namespace hzq {

struct SummaryInfo : analyticsquil::VorbStructBase {
  int64_t startTime = 0;
  int8_t startType = 0;
  std::string userid, proc, sessionId;
  std::map<std::string, std::string> valueMap;
  std::string gatewayIp;
  int8_t coldStart = 1;
  void writeTo(analyticsquil::VorbWriter& os) const override;
  void readFrom(analyticsquil::VorbReader& is) override;
  void resetDefautlt() override { *this = SummaryInfo(); }
  std::string className() const override { return "hzq.SummaryInfo"; }
};

struct UserInfoPackage : analyticsquil::VorbStructBase {
  int8_t type = 0;
  std::string proceName, deviceId;
  std::vector<SummaryInfo> summaryInfos;
  std::map<std::string, std::string> valueMap;
  void writeTo(analyticsquil::VorbWriter& os) const override;
  void readFrom(analyticsquil::VorbReader& is) override;
  void resetDefautlt() override { *this = UserInfoPackage(); }
  std::string className() const override { return "hzq.UserInfoPackage"; }
};

}  // namespace hzq

class HzqSummaryInfo : public HzqLocalObject {
 public:
  int64_t startTime = 0;
  int32_t startType = 0;  // 1 cold start, 2 hot start, 4 change of user
  std::optional<std::string> userid, proc, sessionId, gatewayIp;
  bool coldStart = false;
  std::optional<std::map<std::string, std::string>> valueMap;

  void createPEXModel(hzq::SummaryInfo* out) const;
  std::string description() const;
  void encodeWithCoder(HzqArchiver& coder) const override;
  void initWithCoder(const HzqUnarchiver& coder) override;
  HZQ_LOCAL_OBJECT_CLASS(HzqSummaryInfo)
};

class HzqUserInfoPackage : public HzqObjTransToVorbBufferProtocol {
 public:
  std::optional<std::string> deviceId, proceName;
  std::optional<std::map<std::string, std::string>> valueMap;
  int32_t type = 0;
  std::vector<std::shared_ptr<HzqSummaryInfo>> summaryInfos;

  void createPEXModel(hzq::UserInfoPackage* out) const;
  // The package's own five fields at the top level of the body.
  void setDataToBuffer(analyticsquil::VorbWriter* out) const override;
  std::string description() const;
};
