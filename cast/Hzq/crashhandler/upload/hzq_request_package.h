// One upload as the bytes of an HTTP request body, and the reply body back as a response.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/vorb_stream.h"
#include "crypto/hzq_error.h"

class HzqModelBase;
class HzqLocalObjInitWithPexProtocol;

namespace hzq {

struct RequestPkg : analyticsquil::VorbStructBase {
  int32_t platformId = 0;
  std::string productId, bundleId, productVersion, channel, sdkVersion;
  int32_t cmd = 0;
  std::vector<char> sBuffer;
  std::string model, hardwareOs;
  std::map<std::string, std::string> reserved;
  std::string sessionId;
  int64_t strategylastUpdateTime = 0;
  std::string sdkId, deviceId, apn;
  int64_t reserved16 = 0;
  std::string reserved17;
  std::string jadex;
  std::string reserved19, reserved20, reserved21;
  std::string networkType, idfv;

  void writeTo(analyticsquil::VorbWriter& os) const override;
  void readFrom(analyticsquil::VorbReader& is) override;
  void resetDefautlt() override;
  std::string className() const override { return "hzq.RequestPkg"; }
};

struct ResponsePkg : analyticsquil::VorbStructBase {
  int8_t result = 0;
  int32_t cmd = 0;
  std::vector<char> sBuffer;
  std::string gateWayIp;
  int64_t serverTime = 0;
  std::string status, jadex;

  void writeTo(analyticsquil::VorbWriter& os) const override;
  void readFrom(analyticsquil::VorbReader& is) override;
  void resetDefautlt() override;
  std::string className() const override { return "hzq.ResponsePkg"; }
};

}  // namespace hzq

// Bodies that write their wire form into a request.
class HzqObjTransToVorbBufferProtocol {
 public:
  virtual ~HzqObjTransToVorbBufferProtocol() = default;
  virtual void setDataToBuffer(analyticsquil::VorbWriter* out) const = 0;
};

class HzqRequestPackage {
 public:
  // The last update time of the crash module's current strategy; the module installs it.
  using StrategyTimeSource = std::function<std::optional<int64_t>()>;
  static void setStrategyTimeSource(StrategyTimeSource source);

  static std::shared_ptr<HzqRequestPackage> initWithData(
      HzqModelBase* model,
      int32_t cmd,
      std::shared_ptr<const HzqObjTransToVorbBufferProtocol> body);
  static std::shared_ptr<HzqRequestPackage> createPackageForBlockData(
      std::shared_ptr<const HzqObjTransToVorbBufferProtocol> body);

  void createPEXModel(hzq::RequestPkg* pkg) const;

  int8_t platformId = 4;
  std::optional<std::string> productId, productVersion, channel, sdkVersion;
  int32_t cmd = 0;
  std::shared_ptr<const HzqObjTransToVorbBufferProtocol> sBuffer;
  std::optional<std::string> hardwareOs, model;
  std::map<std::string, std::string> reserved;
  std::optional<std::string> bundleId, sessionId, sdkId, deviceId, apn, jadex, networkType, idfv;
  int64_t strategylastUpdateTime = 0;
};

class HzqResponsePackage {
 public:
  // Also updates the default model's device identity and strategy status.
  static std::shared_ptr<HzqResponsePackage> responsePackageWithPEXModel(
      const hzq::ResponsePkg& pkg,
      HzqModelBase* model);

  int8_t result = 0;
  int32_t cmd = 0;
  int64_t serverTime = 0;
  std::shared_ptr<HzqLocalObjInitWithPexProtocol> sBuffer;
  std::optional<std::string> gateWayIp;
  uint64_t networkType = UINT64_MAX;
  std::optional<std::string> status, jadex;
};

class HzqReqDataPackage {
 public:
  HzqReqDataPackage();

  std::shared_ptr<HzqRequestPackage> requestPackage;
  std::string reqKey = "detail";
  std::string reqFunc = "sync";
  std::string reqServant = "HzqServer";
  std::string encKey;                    // request body key
  std::optional<std::string> encPubKey;  // reply body key; nothing means the built-in one
  // The model that replies update (the shared one unless a caller chooses).
  HzqModelBase* model = nullptr;

  std::optional<std::vector<char>> createReqData(HzqError* error);
  std::shared_ptr<HzqResponsePackage> createRspData(const std::vector<char>* reply,
                                                    HzqError* error);

  // The process-wide request counter.
  static int32_t nextRequestIdForTesting();
  static void resetRequestIdForTesting();
};
