// An exception that the application reports itself, without a crash: it becomes a crash record
// of its own and is stored and uploaded like a crash.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class HzqCrashData;

// The source of a report: an exception as the program caught it (its type name, what() and the
// stack lines it carries) or an error value.
struct HzqReportedException {
  std::string name, reason;
  std::vector<std::string> callStackSymbols;
  std::map<std::string, std::string> userInfo;
};
struct HzqReportedError {
  std::string domain;
  long code = 0;
  std::string localizedDescription;
  std::map<std::string, std::string> userInfo;
};

class HzqCustomizedException : public std::enable_shared_from_this<HzqCustomizedException> {
 public:
  HzqCustomizedException(uint64_t category, std::string name, std::string reason);

  static std::shared_ptr<HzqCustomizedException> exceptionWithNSException(
      const HzqReportedException* exception,
      const std::string& reason,
      const std::map<std::string, std::string>& extraInfo);
  static std::shared_ptr<HzqCustomizedException> exceptionWithNSError(
      const HzqReportedError* error,
      const std::string& reason,
      const std::map<std::string, std::string>& extraInfo);
  static std::shared_ptr<HzqCustomizedException> exceptionWithType(
      uint64_t category,
      const std::optional<std::string>& name,
      const std::string& reason,
      const std::optional<std::vector<std::string>>& callStack,
      const std::map<std::string, std::string>& extraInfo);

  bool setCallStackSymbols(const std::vector<std::string>& lines, uint64_t skip);
  // Hands the record to the crash handler; with quit the process ends afterwards.
  void reportExceptionAndQuit(bool quit);
  std::shared_ptr<HzqCrashData> packetCrashData();
  std::string crashType() const;
  std::string joinedStack() const;

  const std::string& name() const { return name_; }
  const std::string& reason() const { return reason_; }
  int64_t occurTime() const { return occurTime_; }
  uint64_t category() const { return category_; }

  std::vector<std::string> callStackReturnSymbols;
  std::map<std::string, std::string> extraInfo;
  std::optional<std::string> attachmentLog;
  std::optional<HzqReportedException> exception;
  std::optional<HzqReportedError> error;
  std::vector<std::string> extraMessage;

 private:
  static void fillExtras(HzqCustomizedException* e,
                         const std::string& reason,
                         const std::map<std::string, std::string>& userInfo,
                         const std::map<std::string, std::string>& extraInfo);
  std::shared_ptr<HzqCrashData> build();

  std::string name_, reason_;
  int64_t occurTime_ = 0;
  uint64_t category_ = 0;
};
