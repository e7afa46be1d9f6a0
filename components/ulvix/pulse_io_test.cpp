#include "components/ulvix/pulse_io.h"

#include <gtest/gtest.h>

namespace ulvix {
namespace {

// The playback's queue: 30 ms while the machine keeps up, two chunks more each time it ran dry
// after it had filled, up to its most.
TEST(QueueTarget, GrowsEachTimeTheQueueRunsDryAfterItFilled) {
  QueueTarget t(30, 70, 10);
  struct Step {
    int queued_ms;
    int want;
  };
  int n = 0;
  for (const Step& s : {
           Step{0, 30},   // the start: an empty queue is no underrun
           Step{5, 30},   // still filling
           Step{20, 30},  // filled (a write's worth below its target): running dry is one now
           Step{2, 50},   // ran dry: two chunks more
           Step{3, 50},   // not refilled yet: the same underrun, counted once
           Step{40, 50},  // refilled
           Step{0, 70},   // ran dry again
           Step{65, 70},  //
           Step{1, 70},   // the most, however often it runs dry
       }) {
    SCOPED_TRACE(n++);
    EXPECT_EQ(s.want, t.update(s.queued_ms));
  }
  EXPECT_EQ(70, t.ms());
}

}  // namespace
}  // namespace ulvix
