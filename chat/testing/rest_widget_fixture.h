// Widget tests against the suite's REST peer: the process's one application
// object made before the peer starts.
#pragma once

#include "testing/rest_calls_fixture.h"
#include "testing/widget_app.h"

namespace testing_support {

class RestCallsWidgetTest : public RestCallsTest {
 public:
  static void SetUpTestSuite() {
    widgetApp();
    RestCallsTest::SetUpTestSuite();
  }
};

}  // namespace testing_support
