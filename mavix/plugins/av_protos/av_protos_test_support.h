// A core with the room protocol's message tables registered, for the signalling tests.
#pragma once

#include <gtest/gtest.h>

#include "core/mx_test_support.h"
#include "plugins/av_common/av_msg.h"
#include "plugins/av_common/av_pb_message.h"

namespace mx_test {

class AvTablesTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    ASSERT_EQ(mx_pb_schema_register(), 0);
    ASSERT_EQ(mx_av_msg_tables_register(), 0);
  }
  void TearDown() override {
    mx_av_msg_tables_release();
    CoreTest::TearDown();
  }
};

}  // namespace mx_test
