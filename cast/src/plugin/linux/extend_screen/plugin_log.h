// Log lines of the extended-screen plug-in: each class keeps the plug-in context it was given
// as its log context and writes through the context's PrintLog; without one, lines are dropped.
#pragma once

#include <atomic>
#include <sstream>
#include <string>

#include "dkw/plugin_context.h"

namespace lumora::plugin {

constexpr int kPluginLogError = 3;
constexpr int kPluginLogInfo = 5;
constexpr int kPluginLogWarning = 6;

class PluginLogContext {
 public:
  explicit PluginLogContext(const char* path) : path_(path) {}
  void Set(PluginContext* context) { context_.store(context); }
  PluginContext* Get() const { return context_.load(); }
  void Write(int line, int level, const std::string& text) const {
    if (PluginContext* c = context_.load())
      c->PrintLog(path_, line, level, text);
  }

 private:
  const char* path_;
  std::atomic<PluginContext*> context_{nullptr};
};

// Streams one line into a log context: PLUGIN_LOG(log, kPluginLogInfo) << "text";
class PluginLogLine {
 public:
  PluginLogLine(const PluginLogContext& log, int line, int level)
      : log_(log), line_(line), level_(level) {}
  ~PluginLogLine() { log_.Write(line_, level_, stream_.str()); }
  template <typename T>
  PluginLogLine& operator<<(const T& v) {
    stream_ << v;
    return *this;
  }

 private:
  const PluginLogContext& log_;
  int line_;
  int level_;
  std::ostringstream stream_;
};

#define PLUGIN_LOG(log, level) ::lumora::plugin::PluginLogLine((log), __LINE__, (level))

}  // namespace lumora::plugin
