#include "dkw/service/services.h"

#include <mutex>

#include "base/log/log_writer.h"
#include "dkw/event_node.h"

namespace lumora::platform {
namespace {

std::mutex g_trace_mutex;
ServiceTrace g_trace;

// One debug line per call, also handed to the trace when one is set.
void Note(const std::string& text) {
  DKW_LOG_D << text;
  ServiceTrace trace;
  {
    std::lock_guard<std::mutex> g(g_trace_mutex);
    trace = g_trace;
  }
  if (trace)
    trace(text);
}

}  // namespace

void SetServiceTrace(ServiceTrace trace) {
  std::lock_guard<std::mutex> g(g_trace_mutex);
  g_trace = std::move(trace);
}

void NoteServiceCall(const std::string& text) {
  Note(text);
}

}  // namespace lumora::platform
