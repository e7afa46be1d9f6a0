#include "components/ulvix/pulse_io.h"

#include <gtest/gtest.h>

namespace ulvix {
namespace {

// The playback's queue: 30 ms while the machine keeps up, two chunks more each time it ran dry
// after it had filled, up to its most.
TEST(QueueTarget, GrowsEachTimeTheQueueRunsDryAfterItFilled) {
  QueueTarget t(30, 70, 10, 15000);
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

// A queue grown by a busy minute does not keep its delay for the rest of the cast: once it has
// not run dry for 15 s it comes down by one step, and so on to the least; a queue that runs dry
// again grows again from where it stands, within the stream opened for the larger one.
TEST(QueueTarget, ComesBackDownByStepsWhileItDoesNotRunDry) {
  QueueTarget t(30, 150, 10, 15000);
  struct Step {
    int64_t at_ms;
    int queued_ms;
    int stream, kept;
  };
  int n = 0;
  for (const Step& s : {
           Step{0, 25, 30, 30},      // filled
           Step{1000, 2, 50, 50},    // ran dry: two chunks more, a stream opened for them
           Step{1010, 45, 50, 50},   // refilled
           Step{15999, 48, 50, 50},  // not yet 15 s
           Step{16000, 48, 50, 40},  // 15 s without running dry: one step down
           Step{31000, 38, 50, 30},  // and one more
           Step{60000, 28, 50, 30},  // never below the least
           Step{61000, 1, 50, 50},   // ran dry: 50 again, in the stream it has
           Step{62000, 45, 50, 50},  //
           Step{63000, 0, 70, 70},   // ran dry again at once: a longer stream
           Step{78000, 65, 70, 60},  //
       }) {
    SCOPED_TRACE(n++);
    EXPECT_EQ(s.stream, t.update(s.queued_ms));
    EXPECT_EQ(s.kept, t.keep(s.at_ms));
  }
}

}  // namespace
}  // namespace ulvix
