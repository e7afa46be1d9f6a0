// The controllers' log statement: MVC_LOG(5) << "text"; one line through the app's writer.
#pragma once

#include "dkw/base_adapter.h"

#define MVC_LOG(level) ::lumora::baseadapter::__logwriter(0, (level), __FILE__, __LINE__, __func__)
