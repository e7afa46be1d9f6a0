// The casting app's window side writes its log lines through the same writer as the
// controllers, under the source name each class gives.
#pragma once

#include "mvc/mvc_log.h"

#define APP_LOG(level, source)          \
  !::lumora::log::LogLevelPasses(level) \
      ? static_cast<void>(0)            \
      : ::__logvoidify() & ::lumora::baseadapter::__logwriter(0, (level), (source), __LINE__)
