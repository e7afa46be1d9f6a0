// A test whose module folders lie under a scratch data folder (XDG_DATA_HOME), with a folder
// "elsewhere" beside it for what a hostile process points at, and the module's program log
// lines collected; the settings and the environment are put back at the end.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testing/hzq_test_support.h"
#include "util/hzq_log.h"
#include "util/hzq_settings.h"

namespace hzqtest {

class DataFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = hzq::moduleSettings();
    if (const char* d = std::getenv("XDG_DATA_HOME"))
      savedData_ = d;
    hzq::moduleSettings().moduleFolder.clear();
    setenv("XDG_DATA_HOME", dir_.file("data").c_str(), 1);
    ASSERT_EQ(mkdir(dir_.file("data").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir_.file("elsewhere").c_str(), 0700), 0);
    hzq::setProgramLogSink([this](const std::string& l) { lines_.push_back(l); });
  }
  void TearDown() override {
    hzq::setProgramLogSink(nullptr);
    hzq::moduleSettings() = saved_;
    if (savedData_.empty())
      unsetenv("XDG_DATA_HOME");
    else
      setenv("XDG_DATA_HOME", savedData_.c_str(), 1);
  }

  ScratchDir dir_;
  std::vector<std::string> lines_;  // the program log's lines

 private:
  hzq::ModuleSettings saved_;
  std::string savedData_;
};

}  // namespace hzqtest
