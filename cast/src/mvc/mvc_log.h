// The controllers' log statement: MVC_LOG(5) << "text"; one line through the app's writer
// (lumora::baseadapter::__logwriter), skipped whole when the level is not logged.
#pragma once

#include "dkw/base_adapter.h"

#define MVC_LOG(level)                  \
  !::lumora::log::LogLevelPasses(level) \
      ? static_cast<void>(0)            \
      : ::__logvoidify() &              \
            ::lumora::baseadapter::__logwriter(0, (level), __FILE__, __LINE__, __func__)
