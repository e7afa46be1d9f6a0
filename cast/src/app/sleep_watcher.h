// Hears logind's PrepareForSleep on the system bus: true (the computer is about to sleep) calls
// `on_sleep`, false (it woke, its screens with it) calls `on_wake`, both on the main thread.
// Without a bus it hears nothing and says so once in the log.
#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace lumora::app {

class SleepWatcher : public QObject {
  Q_OBJECT

 public:
  explicit SleepWatcher(std::function<void()> on_sleep,
                        std::string bus_address = std::string(),
                        QObject* parent = nullptr,
                        std::function<void()> on_wake = {});
  ~SleepWatcher() override;
  // True once the bus answered and the signal is subscribed.
  bool listening() const { return listening_.load(); }

 private:
  void Run(std::string address);
  std::function<void()> on_sleep_;
  std::function<void()> on_wake_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> listening_{false};
  std::thread thread_;
};

}  // namespace lumora::app
