// What one crash or hang upload carries, the package that makes a command-630 body of a list
// of them, and their wire structures.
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

struct AppInfo : analyticsquil::VorbStructBase {
  std::string processName, cpuArchVersion, processUUID, processBaseAddr, version;
  std::map<std::string, std::string> reserved;  // "A39" end address, "A40" path
  void writeTo(analyticsquil::VorbWriter& os) const override;
  void readFrom(analyticsquil::VorbReader& is) override;
  void resetDefautlt() override { *this = AppInfo(); }
  std::string className() const override { return "hzq.AppInfo"; }
};

struct AppSession : analyticsquil::VorbStructBase {
  std::string sessionId;
  std::vector<std::string> events;
  void writeTo(analyticsquil::VorbWriter& os) const override;
  void readFrom(analyticsquil::VorbReader& is) override;
  void resetDefautlt() override { *this = AppSession(); }
  std::string className() const override { return "hzq.AppSession"; }
};

struct Attachment : analyticsquil::VorbStructBase {
  int8_t type = 0;
  std::string fileName;
  std::vector<char> data;
  void writeTo(analyticsquil::VorbWriter& os) const override;
  void readFrom(analyticsquil::VorbReader& is) override;
  void resetDefautlt() override { *this = Attachment(); }
  std::string className() const override { return "hzq.Attachment"; }
};

struct ExceptionUpload : analyticsquil::VorbStructBase {
  std::string crashType;
  int64_t cashTime = 0;
  std::string exceptionType, causedBy, excepitonAddress, threadName, callStack;
  std::map<std::string, std::string> allStacks;
  std::string expUid;
  AppSession sessionInfo;
  int32_t dcount = 0;
  std::string userId, deviceId;
  AppInfo appInfo;
  std::vector<AppInfo> appInfoList;
  std::vector<AppInfo> reservedAppInfoList;
  std::vector<Attachment> attachmentList;
  std::map<std::string, std::string> valueMap, userMap;
  std::string gatewayIp;
  int8_t reservedFlag = 1;
  void writeTo(analyticsquil::VorbWriter& os) const override;
  void readFrom(analyticsquil::VorbReader& is) override;
  void resetDefautlt() override { *this = ExceptionUpload(); }
  std::string className() const override { return "hzq.ExceptionUpload"; }
};

}  // namespace hzq

class HzqAppInfo : public HzqLocalObject {
 public:
  std::optional<std::string> processName, processUUID, cpuArchVersion, processBaseAddr, version,
      endAddress, path;
  void createPEXModel(hzq::AppInfo* out) const;
  std::string description() const;
  void encodeWithCoder(HzqArchiver& coder) const override;
  void initWithCoder(const HzqUnarchiver& coder) override;
  HZQ_LOCAL_OBJECT_CLASS(HzqAppInfo)
};

class HzqAppSession : public HzqLocalObject {
 public:
  std::optional<std::string> sessionId;
  std::vector<std::string> events;
  void createPEXModel(hzq::AppSession* out) const;
  void encodeWithCoder(HzqArchiver& coder) const override;
  void initWithCoder(const HzqUnarchiver& coder) override;
  HZQ_LOCAL_OBJECT_CLASS(HzqAppSession)
};

class HzqExpAttachment : public HzqLocalObject {
 public:
  int8_t type = 0;  // 11 for the text attachments
  std::optional<std::string> fileName;
  std::optional<std::vector<char>> data;
  void createPEXModel(hzq::Attachment* out) const;
  void encodeWithCoder(HzqArchiver& coder) const override;
  void initWithCoder(const HzqUnarchiver& coder) override;
  HZQ_LOCAL_OBJECT_CLASS(HzqExpAttachment)
};

class HzqExpObj : public HzqLocalObject {
 public:
  HzqExpObj();  // the gateway address comes from the shared model
  // For a record rebuilt from an archive, which starts with nothing set.
  struct Empty {};
  explicit HzqExpObj(Empty) {}

  std::optional<std::string> crashType;
  int64_t cashTime = 0;
  std::optional<std::string> exceptionType, excepitonAddress, hash, threadName, callStack, causedBy;
  std::shared_ptr<HzqAppInfo> appInfo;
  std::vector<std::shared_ptr<HzqAppInfo>> appInfoList;
  std::vector<std::shared_ptr<HzqExpAttachment>> attachmentList;
  std::map<std::string, std::string> allStacks;
  std::map<std::string, std::string> valueMap;
  // The model's user values; the application sets only texts.
  std::map<std::string, std::string> userMap;
  std::optional<std::string> userId, deviceId, expUid;
  std::shared_ptr<HzqAppSession> sessionInfo;
  std::optional<std::string> gatewayIp;

  void createPEXModel(hzq::ExceptionUpload* out) const;
  void encodeWithCoder(HzqArchiver& coder) const override;
  void initWithCoder(const HzqUnarchiver& coder) override;
  HZQ_LOCAL_OBJECT_CLASS(HzqExpObj)
};

class HzqExceptionUploadPackage : public HzqObjTransToVorbBufferProtocol {
 public:
  std::vector<std::shared_ptr<HzqExpObj>> list;
  void createPEXModel(std::vector<hzq::ExceptionUpload>* out) const;
  // One field: tag 0, a list of exception structs.
  void setDataToBuffer(analyticsquil::VorbWriter* out) const override;
};
