// Window-side doubles of the start-up flow's bridges: each records its calls in order.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app_sender/app_delegate_impl.h"

namespace app::sender::testing {

// Each delegate call as one line, e.g. "showMainView cauth-a 1 " or "showErrorHint ".
class RecordingSplashDelegate : public SplashViewDelegate {
 public:
  std::vector<std::string> calls;
  void showSplashView() override { calls.push_back("showSplashView"); }
  void showMainView(const std::string& auth, bool is_new, const std::string& pin) override {
    calls.push_back("showMainView " + auth + " " + (is_new ? "1" : "0") + " " + pin);
  }
  void showErrorHint(const std::string& text) override { calls.push_back("showErrorHint " + text); }
  void showForceUpdate(const std::string& url,
                       const std::string& message,
                       const std::string& md5,
                       const std::string& config) override {
    calls.push_back("showForceUpdate " + url + " " + message + " " + md5 + " " + config);
  }
  void showNormalUpdate(const std::string& url,
                        const std::string& md5,
                        const std::string& config) override {
    calls.push_back("showNormalUpdate " + url + " " + md5 + " " + config);
  }
  void onShowAppCorpBindViewWithIsJoinVerify(bool need_pin) override {
    calls.push_back(std::string("onShowAppCorpBindView ") + (need_pin ? "1" : "0"));
  }
  void onCorpChangeNotify(bool other) override {
    calls.push_back(std::string("onCorpChangeNotify ") + (other ? "1" : "0"));
  }
};

class RecordingBindDelegate : public CorpBindViewDelegate {
 public:
  std::vector<std::string> calls;
  std::optional<std::string> corp_code;
  std::optional<std::string> pin;
  void showMainView(const std::string& auth, const std::string& p) override {
    calls.push_back("showMainView " + auth + " " + p);
  }
  void showErrorHint(const std::string& text) override { calls.push_back("showErrorHint " + text); }
  std::optional<std::string> getCorpCode() override { return corp_code; }
  std::optional<std::string> getPin() override { return pin; }
};

inline size_t CountOf(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
}
inline bool HasPrefix(const std::vector<std::string>& calls, const std::string& prefix) {
  for (const std::string& c : calls)
    if (c.rfind(prefix, 0) == 0)
      return true;
  return false;
}

}  // namespace app::sender::testing
