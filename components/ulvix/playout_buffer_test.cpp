#include "components/ulvix/playout_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

namespace ulvix {
namespace {

constexpr int kRateHz = 48000;
constexpr int kFrame = 960;  // 20 ms

std::vector<int16_t> frame_of(int16_t value) {
  return std::vector<int16_t>(kFrame * 2, value);
}

// Where the sound is at a moment of a run, and why it is there.
struct DelayCheck {
  int t;
  int64_t delay;
  const char* why;
};

// A road of 10 ms frames, one captured every 10 ms and arriving lag(n) ms after its capture
// (never while sent(n) is false), pulled every 10 ms until the last check's time; at each
// check's time `delay` (the buffer's delay_ms() or playing_delay_ms()) is checked within
// `tolerance`.
void playAndCheck(PlayoutBuffer& b,
                  const std::function<int(int)>& lag,
                  const std::vector<DelayCheck>& checks,
                  int64_t (PlayoutBuffer::*delay)() const = &PlayoutBuffer::delay_ms,
                  int64_t tolerance = 1,
                  const std::function<bool(int)>& sent = nullptr) {
  constexpr int kTen = kRateHz / 100;
  std::vector<int16_t> out(kTen * 2);
  auto next = checks.begin();
  for (int k = 0, t = 0; next != checks.end(); ++t) {
    while (10 * k + lag(k) <= t) {
      if (!sent || sent(k))
        b.push(static_cast<uint32_t>(10 * k), 10 * k + lag(k), std::vector<int16_t>(kTen * 2, 1));
      ++k;
    }
    if (t % 10 == 0)
      b.pull(t, out.data(), kTen);
    if (t == next->t) {
      EXPECT_NEAR(next->delay, (b.*delay)(), tolerance) << next->why;
      ++next;
    }
  }
}

// Frames wait for their capture time plus the least delay seen plus the margin, then play in
// order without gaps.
TEST(PlayoutBuffer, FramesPlayAtCapturePlusLeastDelayPlusMargin) {
  PlayoutBuffer b(40, 300, kRateHz, 2);
  EXPECT_EQ(-1, b.delay_ms());
  // The sender's clock is 1,000,000 ms behind ours; the trip takes 5 ms, once 25.
  b.push(1000, 1000000 + 1000 + 25, frame_of(1));
  b.push(1020, 1000000 + 1020 + 5, frame_of(2));
  EXPECT_EQ(1000000 + 5 + 40, b.delay_ms());
  std::vector<int16_t> out(kFrame * 2);
  // The first frame, slow as it came, is due by the least delay: at 1000 + 1000000 + 5 + 40.
  EXPECT_FALSE(b.pull(1000000 + 1044, out.data(), kFrame));
  EXPECT_EQ(0, out[0]);
  EXPECT_TRUE(b.pull(1000000 + 1045, out.data(), kFrame));
  EXPECT_EQ(1, out[0]);
  EXPECT_EQ(1, out.back());
  EXPECT_TRUE(b.pull(1000000 + 1065, out.data(), kFrame));
  EXPECT_EQ(2, out[0]);
  // An underrun plays silence, and the next frame waits for its own due time.
  EXPECT_FALSE(b.pull(1000000 + 1085, out.data(), kFrame));
  b.push(1100, 1000000 + 1105, frame_of(3));
  EXPECT_FALSE(b.pull(1000000 + 1140, out.data(), kFrame));
  EXPECT_TRUE(b.pull(1000000 + 1145, out.data(), kFrame));
  EXPECT_EQ(3, out[0]);
}

TEST(PlayoutBuffer, HoldsNoMoreThanItsBoundAndDropsStaleFrames) {
  PlayoutBuffer b(40, 100, kRateHz, 2);
  for (int i = 0; i < 20; ++i)
    b.push(static_cast<uint32_t>(i * 20), i * 20 + 5, frame_of(static_cast<int16_t>(i)));
  EXPECT_LE(b.held_ms(), 100);
  std::vector<int16_t> out(kFrame * 2);
  // Long after their due times the held frames are stale: nothing plays out of step.
  EXPECT_FALSE(b.pull(5000, out.data(), kFrame));
  EXPECT_EQ(0, b.held_ms());
}

// A playback that falls far behind (its thread not run for 200 ms, the server's queue run dry)
// does not keep the delay it lost: frames are cut back to near the due time; the newest frame is
// never cut.
TEST(PlayoutBuffer, AStallCutsBackToTheDueTime) {
  PlayoutBuffer b(30, 300, kRateHz, 2);
  std::vector<int16_t> out(kFrame * 2);
  // 150 frames on time (past the start-up the counters leave out): the least delay 5 ms, so
  // each is due at capture + 35.
  for (int i = 0; i < 150; ++i) {
    b.push(static_cast<uint32_t>(i * 20), i * 20 + 5, frame_of(1));
    ASSERT_TRUE(b.pull(i * 20 + 35, out.data(), kFrame));
  }
  for (int i = 150; i < 162; ++i)
    b.push(static_cast<uint32_t>(i * 20), i * 20 + 5, frame_of(static_cast<int16_t>(i - 148)));
  EXPECT_EQ(35, b.delay_ms());
  // The pull due at 3035 comes at 3235: the frames captured at 3000..3180 are more than 8 ms
  // late, 3200 is due.
  ASSERT_TRUE(b.pull(3235, out.data(), kFrame));
  EXPECT_EQ(12, out[0]);
  EXPECT_EQ(200, b.skipped_ms());
  const PlayoutBuffer::Counters c = b.counters();
  EXPECT_EQ(1, c.skips);
  EXPECT_EQ(200, c.largest_skip_ms);
  EXPECT_EQ(0, b.silence_ms());
}

// A 700 Hz tone (a period of 68.6 samples, so no step length is a whole number of periods by
// chance), 10 ms frames captured every 10 ms and arriving 5 ms later, pulled every 10 ms unless
// `pulls(t)` says no; `each(t)` runs every ms.
struct ToneRun {
  std::vector<int16_t> heard;  // left channel
  PlayoutBuffer::Counters counters;
};

template <typename Pulls, typename Each>
ToneRun play_tone(PlayoutBuffer& b, int ms, Pulls pulls, Each each) {
  constexpr int kTen = kRateHz / 100;
  ToneRun r;
  std::vector<int16_t> out(kTen * 2);
  int k = 0;
  for (int t = 0; t <= ms; ++t) {
    while (10 * k + 5 <= t) {
      std::vector<int16_t> pcm(kTen * 2);
      for (int i = 0; i < kTen; ++i) {
        const double s = 10000 * std::sin(2 * M_PI * 700.0 * (k * kTen + i) / kRateHz);
        pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>(std::lround(s));
      }
      b.push(static_cast<uint32_t>(10 * k), 10 * k + 5, std::move(pcm),
             static_cast<int64_t>(k) * kTen);
      ++k;
    }
    each(t);
    if (t % 10 == 0 && pulls(t)) {
      b.pull(t, out.data(), kTen);
      for (int i = 0; i < kTen; ++i)
        r.heard.push_back(out[2 * i]);
    }
  }
  r.counters = b.counters();
  return r;
}

// The tone's loudness over every stretch of 96 samples (more than a period) once it plays: a
// step of a whole number of periods keeps it; a step that is not fades it out where the two
// sides of the fade cancel.
int quietest_stretch(const std::vector<int16_t>& heard) {
  size_t from = 0;
  while (from < heard.size() && heard[from] == 0)
    ++from;
  int quietest = 1 << 20;
  for (size_t at = from + 96; at + 96 <= heard.size(); at += 96) {
    int loud = 0;
    for (size_t i = at; i < at + 96; ++i)
      loud = std::max(loud, std::abs(static_cast<int>(heard[i])));
    quietest = std::min(quietest, loud);
  }
  return quietest;
}

// A playback that fell 40 ms behind its due time (four pulls not made) catches up by
// steps of 2.5 to 5 ms, at most one in 100 ms, and the tone goes on unbroken through each of
// them; nothing is cut and no silence is played.
TEST(PlayoutBuffer, PlayingLateShrinksTheSoundBySmallSteps) {
  PlayoutBuffer b(10, 300, kRateHz, 2);
  int early = -1;  // steps in the first 250 ms after the stall: at most one in 100 ms
  const ToneRun r = play_tone(
      b, 6000, [](int t) { return t <= 3000 || t >= 3050; },
      [&](int t) {
        if (t == 3300)
          early = b.counters().shrinks;
      });
  EXPECT_GE(early, 1);
  EXPECT_LE(early, 3);
  const PlayoutBuffer::Counters& c = r.counters;
  EXPECT_EQ(0, c.skips);
  EXPECT_EQ(0, c.inserts);
  EXPECT_EQ(0, c.stretches);
  // 40 ms less what the dead band of 8 ms leaves, in steps of 2.5 to 5 ms.
  EXPECT_GE(c.shrunk_ms, 40 - 8 - 5);
  EXPECT_LE(c.shrunk_ms, 40);
  EXPECT_GE(c.shrinks, 6);
  EXPECT_LE(c.shrinks, 13);
  EXPECT_GT(quietest_stretch(r.heard), 9000) << "a step broke the tone";
  EXPECT_EQ(0, b.silence_ms());
}

// Sound that goes with pictures shown 40 ms later than it could play waits for them, stretching
// by steps; when the pictures stop it returns to its own least delay by steps. The tone goes on
// unbroken throughout and no silence is played.
TEST(PlayoutBuffer, TheSoundFollowsThePicturesDelayBySteps) {
  PlayoutBuffer b(10, 300, kRateHz, 2);
  int64_t own = -1, following = -1;
  const ToneRun r = play_tone(
      b, 9000, [](int) { return true; },
      [&](int t) {
        if (t == 2500)
          own = b.delay_ms();
        if (t == 3000)
          b.follow(own + 40);
        if (t == 6000) {
          following = b.delay_ms();
          b.follow(-1);
        }
      });
  EXPECT_EQ(15, own) << "5 ms on the road and the 10 ms margin";
  EXPECT_EQ(own + 40, following);
  EXPECT_EQ(own, b.delay_ms());
  const PlayoutBuffer::Counters& c = r.counters;
  EXPECT_EQ(0, c.skips);
  EXPECT_EQ(0, c.inserts);
  // Each way to within the dead band of 8 ms, by steps of up to 5.
  EXPECT_GE(c.stretched_ms, 40 - 8 - 5);
  EXPECT_LE(c.stretched_ms, 40 + 5);
  EXPECT_NEAR(c.stretched_ms, c.shrunk_ms, 8 + 5);
  EXPECT_GT(quietest_stretch(r.heard), 9000) << "a step broke the tone";
  EXPECT_EQ(0, b.silence_ms());
  // The steps took as long as steps of at most 5 ms in 100 ms must: 32 ms of stretching needs
  // at least 7 of them, which no step length of more than 5 ms could do in fewer.
  EXPECT_GE(c.stretches, 7);
  EXPECT_GE(c.shrinks, 7);
}

// Frames of 10 ms captured every 10 ms; the one captured at 10 k arrives lag(k, t) later and is
// pulled every 10 ms at clock(t). The buffer's counters, and the silence it played, after `ms`.
template <typename Lag, typename Clock>
PlayoutBuffer::Counters run_road(PlayoutBuffer& b, int ms, Lag lag, Clock clock) {
  constexpr int kTen = kRateHz / 100;
  std::vector<int16_t> out(kTen * 2);
  for (int k = 0, t = 0; t <= ms; ++t) {
    while (10 * k + lag(k) <= t) {
      b.push(static_cast<uint32_t>(10 * k), 10 * k + lag(k), std::vector<int16_t>(kTen * 2, 1),
             static_cast<int64_t>(k) * kTen);
      ++k;
    }
    if (t % 10 == 0)
      b.pull(clock(t), out.data(), kTen);
  }
  return b.counters();
}

// In the first 2 s the delay settles: a sound that waited for pictures shown late at the start
// (a key frame's) and then has none to wait for is cut back at once, not shrunk over seconds.
TEST(PlayoutBuffer, InTheStartUpALateSoundIsCutAtOnce) {
  PlayoutBuffer b(10, 300, kRateHz, 2);
  b.follow(100);
  int64_t at_release = -1;
  run_road(
      b, 1200, [](int) { return 5; },
      [&](int t) {
        if (t == 1000) {
          b.follow(-1);
          at_release = b.skipped_ms();
        }
        return t;
      });
  EXPECT_EQ(0, at_release);
  EXPECT_GE(b.skipped_ms(), 100 - 15 - 15) << "85 ms behind, cut back to within 15";
  EXPECT_EQ(15, b.delay_ms());
}

// The road's first slow frames after the first (a start's backlog draining: from 195 ms after
// their capture down to 5 over 0.4 s) widen the margin, and the sound plays at that aim; 3 s
// after they came they are let go and the aim falls under the sound at once. The playback took
// its first sound only 1.5 s in (its sink starting), so the let-go comes inside its start-up.
// The sound was in its time: nothing of it is cut as late, and the steps bring it down to the
// aim.
TEST(PlayoutBuffer, TheStartUpsSlowFramesLetGoCutNoSound) {
  constexpr int kTen = kRateHz / 100;
  constexpr int kFirstPull = 1500;
  const auto lag = [](int k) { return k == 0 ? 5 : std::max(5, 200 - 5 * k); };
  PlayoutBuffer b(10, 300, kRateHz, 2);
  std::vector<int16_t> out(kTen * 2);
  int64_t played = -1;
  for (int k = 0, t = 0; t <= kFirstPull + 10000; ++t) {
    while (10 * k + lag(k) <= t) {
      b.push(static_cast<uint32_t>(10 * k), 10 * k + lag(k),
             std::vector<int16_t>(kTen * 2, static_cast<int16_t>(k + 1)),
             static_cast<int64_t>(k) * kTen);
      ++k;
    }
    if (t % 10 == 0 && t >= kFirstPull && b.pull(t, out.data(), kTen))
      played = t - 10 * (out[0] - 1);
  }
  EXPECT_EQ(0, b.skipped_ms()) << "sound cut as late";
  EXPECT_EQ(0, b.silence_ms());
  EXPECT_EQ(15, b.delay_ms());
  EXPECT_LE(played, 15 + 10 + 8) << "brought down to the aim 10 s after the first sound";
}

// Two roads on which the sound plays away from its due time with nothing to gain from a step:
// a road that became slower (5 ms, then 30 from 3 s on) raises the due time above what the
// sound plays at once the quick frames leave the window, and stretching would only make all
// the sound later; a playback whose server holds 30 ms more than asked (its clock runs ahead
// from 3 s on) is late with no sound held to catch up with, and shrinking would run the buffer
// dry again and again. Neither steps; the slower road costs one underrun.
TEST(PlayoutBuffer, NoStepWhereItGainsNothing) {
  PlayoutBuffer slower(10, 300, kRateHz, 2);
  const PlayoutBuffer::Counters s = run_road(
      slower, 9000, [](int k) { return k < 300 ? 5 : 30; }, [](int t) { return t; });
  EXPECT_EQ(40, slower.delay_ms());
  EXPECT_EQ(0, s.stretches);
  EXPECT_EQ(0, s.shrinks);
  EXPECT_LE(s.inserts, 1);
  PlayoutBuffer ahead(10, 300, kRateHz, 2);
  const PlayoutBuffer::Counters a = run_road(
      ahead, 6000, [](int) { return 5; }, [](int t) { return t < 3000 ? t : t + 30; });
  EXPECT_EQ(0, a.shrinks);
  EXPECT_EQ(0, a.inserts);
  EXPECT_EQ(0, ahead.silence_ms());
}

// A road whose delay keeps swinging (a busy sender: 10 ms frames that take 5 to 85 ms, rising
// and falling) widens the margin to the swing, and then plays without gaps; once the road is
// calm again the margin holds the swing for 8 s, then narrows by 10 ms a second back to its
// floor, by small shrinks and with nothing cut. The sound is never stretched for it.
TEST(PlayoutBuffer, TheMarginFollowsTheSpreadOfTheDelays) {
  constexpr int kTen = kRateHz / 100;
  PlayoutBuffer b(30, 300, kRateHz, 2);
  std::vector<int16_t> out(kTen * 2);
  const auto swing = [](int k) {  // a triangle: 5, 15, ..., 85, 75, ..., 15, 5, ...
    const int step = k % 16;
    return 5 + 10 * (step <= 8 ? step : 16 - step);
  };
  int k = 0;  // the next frame to arrive, captured at 10 k
  int silence = 0, skipped = 0;
  for (int t = 0; t <= 21000; ++t) {
    const auto lag = [&](int n) { return 10 * n < 6000 ? swing(n) : 5; };
    while (10 * k + lag(k) <= t) {
      b.push(static_cast<uint32_t>(10 * k), 10 * k + lag(k), std::vector<int16_t>(kTen * 2, 1));
      ++k;
    }
    if (t % 10 == 0)
      b.pull(t, out.data(), kTen);
    if (t == 3000) {
      EXPECT_EQ(85, b.delay_ms()) << "the least delay and the swing above it";
      silence = b.silence_ms();
      skipped = b.skipped_ms();
    }
    if (t == 6000) {
      EXPECT_EQ(silence, b.silence_ms()) << "gaps while the margin held the swing";
      EXPECT_EQ(skipped, b.skipped_ms()) << "sound skipped while the margin held the swing";
    }
    if (t == 13500) {
      EXPECT_EQ(85, b.delay_ms()) << "the swing is held for 8 s after its last frame";
    }
    if (t == 16500) {
      EXPECT_NEAR(60, b.delay_ms(), 3) << "then the margin narrows by 10 ms a second";
    }
  }
  EXPECT_EQ(35, b.delay_ms());
  EXPECT_EQ(silence, b.silence_ms()) << "gaps while the margin narrowed";
  EXPECT_EQ(skipped, b.skipped_ms()) << "sound cut while the margin narrowed";
  EXPECT_GT(b.counters().shrinks, 0) << "the delay came down by steps";
  // A wider margin waits for the next underrun; it does not stretch the sound that plays.
  EXPECT_EQ(0, b.counters().stretches);
}

// A busy machine's trace: 10 ms frames that take 3 to 9 ms (a seeded jitter), and every 4.3 s a
// stall that holds the frames of 70 ms back and lets them come together. The first stall runs
// the playout dry once; the margin then remembers it, and the stalls after it, each coming
// after the last was more than 3 s gone, play without a gap or a cut.
TEST(PlayoutBuffer, TheMarginRemembersStallsThatComeBack) {
  constexpr int kTen = kRateHz / 100;
  PlayoutBuffer b(10, 300, kRateHz, 2);
  std::vector<int16_t> out(kTen * 2);
  uint32_t seed = 139;
  std::vector<int> lag(2400);  // 24 s of frames
  for (size_t n = 0; n < lag.size(); ++n) {
    seed = seed * 1103515245u + 12345u;
    lag[n] = 3 + static_cast<int>((seed >> 16) % 7);
  }
  // Stalls: the frames captured in [s, s + 70) all come at s + 75.
  for (int s = 3000; s < 24000; s += 4300) {
    for (int c = s; c < s + 70; c += 10)
      lag[static_cast<size_t>(c / 10)] = s + 75 - c;
  }
  size_t k = 0;
  int silence = -1, skipped = -1;
  int64_t least_delay = 1 << 30;
  for (int t = 0; t <= 24000; ++t) {
    while (k < lag.size() && 10 * static_cast<int>(k) + lag[k] <= t) {
      b.push(static_cast<uint32_t>(10 * k), 10 * static_cast<int>(k) + lag[k],
             std::vector<int16_t>(kTen * 2, 1));
      ++k;
    }
    if (t % 10 == 0)
      b.pull(t, out.data(), kTen);
    if (t == 3500) {
      EXPECT_GT(b.silence_ms(), 0) << "the first stall ran the playout dry";
      silence = b.silence_ms();
      skipped = b.skipped_ms();
    }
    if (t > 3500)
      least_delay = std::min(least_delay, b.delay_ms());
  }
  EXPECT_EQ(silence, b.silence_ms()) << "gaps at the stalls after the first";
  EXPECT_EQ(skipped, b.skipped_ms()) << "sound cut at the stalls after the first";
  EXPECT_GE(least_delay, 3 + 70) << "the margin forgot a stall";
  EXPECT_LE(least_delay, 3 + 75 + 10) << "the margin holds more than the stalls need";
}

// The road's first frames come as it settles (here those of the first 0.5 s, 80 ms late): the
// margin holds them only as long as the delays' window, 3 s, and then lets them go at once; a
// frame as slow once the sound plays is held for 8 s, and then the margin narrows.
TEST(PlayoutBuffer, TheStartUpsSlowFramesAreHeldOnlyAsLongAsTheWindow) {
  PlayoutBuffer b(10, 300, kRateHz, 2);
  playAndCheck(b, [](int n) { return 10 * n < 500 || n == 400 ? 85 : 5; },
               {
                   {2900, 85, "within the window the start-up's frames count"},
                   {3700, 15, "past the window they are let go at once"},
                   {4200, 85, "a slow frame once the sound plays widens the margin"},
                   {11900, 85, "and is held for 8 s"},
                   {12600, 80, "then the margin narrows by 10 ms a second"},
               });
}

// A paused cast comes back as at a start-up: no frame for 5 s, then the first 0.5 s of the
// resumed sound 80 ms late as the road settles again. The margin holds those frames only as long
// as the start-up's window and then plays at the delay it had before the pause; it does not keep
// them for 8 s and narrow from there (the resumed sound a tenth of a second late for 15 s).
TEST(PlayoutBuffer, AfterAPauseTheSoundComesBackAtTheDelayItHadBefore) {
  PlayoutBuffer b(10, 300, kRateHz, 2);
  playAndCheck(
      b, [](int n) { return 10 * n >= 15000 && 10 * n < 15500 ? 85 : 5; },
      {
          {9900, 15, "before the pause"},
          {16900, 85, "the resumed sound's first frames count within the window"},
          {18700, 15, "past it they are let go: the delay before the pause"},
      },
      &PlayoutBuffer::delay_ms, 1, [](int n) { return 10 * n < 10000 || 10 * n >= 15000; });
}

// The road's first packets wait while its way is set up (a clean cast's first sound packet came
// 32 ms later than all after it, the second 20), then come at once: they say nothing of how the
// road's delays swing. Slow so at the start, or at a restart after a pause, they do not widen
// the margin the start-up holds for 3 s (the sound 30 ms later than the road for its first
// seconds), and the sound is not left late for good: at the start they play and the steps bring
// the delay down to within a step of its aim (cut, they were every cast's first tens of ms); at
// a restart they are cut within its first 2 s, as in the start-up. Frames that are all slow
// still are held.
TEST(PlayoutBuffer, TheRoadsOpeningLeavesTheMarginAsItWas) {
  constexpr int kTen = kRateHz / 100;
  struct Road {
    const char* name;
    std::function<int(int)> lag;                 // of frame k
    std::function<bool(int)> paused;             // frame k is not sent
    std::vector<std::pair<int, int64_t>> aimed;  // at t, the delay aimed at
    int most_cut_ms;                             // sound cut as late
    int64_t played_within_ms;                    // the delay it plays at, of the one aimed at
  } const roads[] = {
      {"the start's first frame",
       [](int k) { return k == 0 ? 40 : 5; },
       [](int) { return false; },
       {{2000, 15}, {2900, 15}},
       0,
       3},
      {"the road's first three frames, held until it opened and then come at once",
       [](int k) { return k < 3 ? 45 - 10 * k : 5; },
       [](int) { return false; },
       {{2000, 15}, {2900, 15}},
       0,
       3},
      {"a restart's first frame",
       [](int k) { return k == 300 ? 40 : 5; },
       [](int k) { return k >= 150 && k < 300; },
       {{4000, 15}, {5900, 15}},
       40,
       8},
      {"all the first 0.5 s",
       [](int k) { return k < 50 ? 40 : 5; },
       [](int) { return false; },
       {{1000, 40}, {2900, 40}},
       0,
       8},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    PlayoutBuffer b(10, 300, kRateHz, 2);
    std::vector<int16_t> out(kTen * 2);
    size_t next = 0;
    for (int k = 0, t = 0; next < road.aimed.size(); ++t) {
      while (10 * k + road.lag(k) <= t) {
        if (!road.paused(k))
          b.push(static_cast<uint32_t>(10 * k), 10 * k + road.lag(k),
                 std::vector<int16_t>(kTen * 2, static_cast<int16_t>(k + 1)),
                 static_cast<int64_t>(k) * kTen);
        ++k;
      }
      if (t % 10 != 0)
        continue;
      b.pull(t, out.data(), kTen);
      if (t == road.aimed[next].first) {
        EXPECT_EQ(road.aimed[next].second, b.delay_ms()) << "at " << t;
        // Played where it is aimed at, within the 10 ms grid of the pulls (the frame's number
        // says when its first sample was captured) and the dead band the steps leave it in.
        const int64_t played = t - 10 * (out[0] - 1);
        EXPECT_GE(played, road.aimed[next].second) << "at " << t;
        EXPECT_LE(played, road.aimed[next].second + 10 + 8) << "at " << t;
        // At the start the steps take the opening's lateness out down to a step of the aim, as
        // a cut would have; after a restart's cut the sound plays within the dead band.
        EXPECT_NEAR(road.aimed[next].second, b.playing_delay_ms(), road.played_within_ms)
            << "at " << t;
        ++next;
      }
    }
    EXPECT_LE(b.skipped_ms(), road.most_cut_ms);
  }
}

// A fresh sound server's sink takes no sound for a while as it starts (1.9 s on the test's null
// sink, a quarter second elsewhere): the playback writes its first chunks, and its next write
// waits that long. The sound that comes meanwhile (10 ms frames 5 ms after their capture, from
// 60 ms on; each sample's value its capture time in quarters of a ms) waits in the queue past its
// due time and cannot be heard in it: it is left out, and the sound begins with the sample due
// at the first pull after the wait, in its time, and plays on, nothing cut as late and no gap.
// Before, the queue was cut as late at once (280 ms on every playout line of such a cast).
TEST(PlayoutBuffer, SoundThatWaitedForTheSinksStartIsLeftOutAndTheSoundBeginsInItsTime) {
  constexpr int kTen = kRateHz / 100;
  for (const int taken_from : {1900, 250}) {
    SCOPED_TRACE(taken_from);
    PlayoutBuffer b(10, 300, kRateHz, 2);
    std::vector<int16_t> out(kTen * 2);
    std::vector<double> played;  // from the first sound: each pull's delay (-1: silence)
    for (int k = 6, t = 0; t <= taken_from + 3000; ++t) {
      for (; 10 * k + 5 <= t; ++k) {
        std::vector<int16_t> pcm(kTen * 2);
        for (int i = 0; i < kTen; ++i)
          pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>(40 * k + i / 12);
        b.push(static_cast<uint32_t>(10 * k), 10 * k + 5, std::move(pcm),
               static_cast<int64_t>(k) * kTen);
      }
      if (t % 10 != 0 || (t >= 30 && t < taken_from))
        continue;
      const bool sound = b.pull(t, out.data(), kTen);
      if (sound || !played.empty())
        played.push_back(sound ? t - out[0] / 4.0 : -1);
    }
    ASSERT_FALSE(played.empty());
    EXPECT_EQ(0, b.skipped_ms());
    EXPECT_GT(b.left_out_ms(), 0);
    EXPECT_LE(b.left_out_ms(), taken_from);
    // The least delay and the margin, and the dead band the steps leave the sound in.
    for (size_t i = 0; i < played.size(); ++i) {
      EXPECT_GE(played[i], 15 - 0.5) << "pull " << i << " after the first sound";
      EXPECT_LE(played[i], 15 + 8) << "pull " << i << " after the first sound";
    }
    EXPECT_EQ(0, b.counters().inserts);
    EXPECT_EQ(0, b.counters().skips);
  }
}

// A frame missing on the sender's sample clock (lost, or refused as damaged) leaves silence of
// its length in its place: the frames after it play at their own time, not 20 ms early. Counted
// once the start-up is over; a frame that comes twice plays once.
TEST(PlayoutBuffer, AMissingFrameLeavesSilenceInItsPlace) {
  PlayoutBuffer b(10, 300, kRateHz, 2);
  std::vector<int16_t> out(kFrame * 2);
  std::vector<int16_t> heard;
  for (int k = 0; k < 200; ++k) {
    if (k != 150)
      b.push(static_cast<uint32_t>(k * 20), k * 20 + 5, frame_of(static_cast<int16_t>(k + 1)),
             static_cast<int64_t>(k) * kFrame);
    if (k == 160)
      b.push(160 * 20, 160 * 20 + 6, frame_of(161), 160 * kFrame);  // sent twice
    b.pull(k * 20 + 15, out.data(), kFrame);
    heard.push_back(out[0]);
  }
  // Each pull plays the frame captured 15 ms before it, from its first sample.
  for (int k = 1; k < 200; ++k)
    EXPECT_EQ(k == 150 ? 0 : k + 1, heard[static_cast<size_t>(k)]) << k;
  const PlayoutBuffer::Counters c = b.counters();
  EXPECT_EQ(20, c.missing_ms);
  EXPECT_EQ(0, c.skips);
  // Its place is a gap as heard.
  EXPECT_EQ(1, c.inserts);
  EXPECT_EQ(20, c.inserted_ms);
}

// A long cast whose two sound clocks differ a little: the sender's 20 ms frames come on its
// clock with a jitter of 3 to 8 ms (those of the first 0.6 s up to 60 ms later, while the
// playback's server reads 20 ms too much for 3 s: the start-up moves the delay at will), while the
// receiver's playback takes its 10 ms chunks `ppm` millionths faster (or slower, below 0) than that
// clock gives them; every 100 s its thread is not run for 60 ms. Over 300 s of a 700 Hz tone the
// delay stays where it settled, moved only by steps of at most 5 ms that leave the tone unbroken:
// no underrun, nothing cut.
TEST(PlayoutBuffer, AClockDriftOverALongCastMovesTheDelayOnlyBySmallSteps) {
  constexpr int kTwenty = kRateHz / 50, kTen = kRateHz / 100;
  constexpr int kMs = 300000;
  struct Case {
    const char* what;
    double ppm;
  } const cases[] = {
      {"the playback's clock faster", 300},
      {"the playback's clock slower", -300},
      {"the clocks a tenth of that apart", 30},
      {"the clocks in step", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlayoutBuffer b(10, 300, kRateHz, 2);
    uint32_t seed = 271;
    std::vector<int16_t> out(kTen * 2), heard;
    heard.reserve(static_cast<size_t>(kMs) * kRateHz / 1000);
    int k = 0, lag = 3;    // the next frame to arrive (captured at 20 k) and its delay
    int64_t pulled = 0;    // chunks pulled so far
    int64_t settled = -1;  // the delay the sound settled at, 5 s in
    int64_t lowest = 1 << 30, highest = -1;
    for (int t = 0; t <= kMs; ++t) {
      while (20 * k + lag <= t) {
        std::vector<int16_t> pcm(kTwenty * 2);
        for (int i = 0; i < kTwenty; ++i) {
          const double v = 10000 * std::sin(2 * M_PI * 700.0 * (k * kTwenty + i) / kRateHz);
          pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>(std::lround(v));
        }
        b.push(static_cast<uint32_t>(20 * k), 20 * k + lag, std::move(pcm),
               static_cast<int64_t>(k) * kTwenty);
        ++k;
        seed = seed * 1103515245u + 12345u;
        lag = 3 + static_cast<int>((seed >> 16) % 6);
        // The road's start: its first frames come late, as it settles.
        if (20 * k < 600)
          lag += 60 - 20 * k / 10;
      }
      // The chunk due at t on the playback's clock: `pulled` chunks of 10 ms played so far.
      while (static_cast<double>(pulled) * 10.0 * (1.0 - c.ppm * 1e-6) <= t) {
        ++pulled;
        const bool stalled = t >= 10000 && (t - 10000) % 100000 < 60;
        if (stalled)
          continue;  // the server played its own silence meanwhile: the sound fell behind
        // In its first 3 s the server says it holds 20 ms more than it later does.
        b.pull(t < 3000 ? t + 20 : t, out.data(), kTen);
        // What is heard once the start-up, which may cut, is over.
        for (int i = 0; i < kTen && t >= 2000; ++i)
          heard.push_back(out[2 * i]);
      }
      // The delay the sound plays at, away from the stalls' recoveries.
      const bool recovering = t >= 10000 && (t - 10000) % 100000 < 3000;
      if (t >= 5000 && t % 100 == 0 && !recovering) {
        const int64_t d = b.playing_delay_ms();
        if (settled < 0)
          settled = d;
        lowest = std::min(lowest, d);
        highest = std::max(highest, d);
      }
    }
    const PlayoutBuffer::Counters n = b.counters();
    EXPECT_EQ(0, n.inserts) << n.inserted_ms << " ms of silence, the largest "
                            << n.largest_insert_ms;
    EXPECT_EQ(0, n.skips);
    EXPECT_LE(n.largest_step_ms, 5.0);
    EXPECT_GT(n.shrinks, 0) << "the stalls' delay came back by steps";
    if (c.ppm == 0) {
      EXPECT_EQ(0, n.stretches) << "nothing drifted: nothing to stretch for";
    }
    EXPECT_GE(lowest, settled - 8 - 5) << "the delay fell from where it settled";
    EXPECT_LE(highest, settled + 8 + 5) << "the delay climbed from where it settled";
    EXPECT_GT(quietest_stretch(heard), 9000) << "a step broke the tone";
  }
}

// The pictures wait for the delay their sound is heard at, and that holds through a gap in the
// sound too: while the playout has run dry it tells the delay the sound comes back at (its due
// time), not nothing, which let the pictures of a stall go out unheld, up to 190 ms before their
// sound. Here the road holds the frames captured in [3000, 3100) until 3105.
TEST(PlayoutBuffer, InAGapThePicturesAreToldTheDelayTheSoundComesBackAt) {
  PlayoutBuffer b(10, 300, kRateHz, 2);
  EXPECT_EQ(-1, b.playing_delay_ms()) << "before any sound";
  // Within the 10 ms a pull takes: a frame due between two pulls starts at the second.
  playAndCheck(
      b, [](int k) { return 10 * k >= 3000 && 10 * k < 3100 ? 3105 - 10 * k : 5; },
      {
          {2900, 15, "on the road's least delay and the margin"},
          {3050, 15, "in the gap: the delay it is due at"},
          {3107, 105, "the stalled frames came: the margin widened to them"},
          {3300, 105, "and the sound plays at it"},
      },
      &PlayoutBuffer::playing_delay_ms, 5);
  EXPECT_GT(b.counters().inserts, 0) << "the stall left a gap";
}

// The cast's start: 10 ms frames, the one numbered k + 1 captured at capture(k) on the sender's
// clock and arriving at arrival(k) on ours, pulled every 10 ms; `each(t)` runs every ms before
// the pull. For each pull: the delay the first sample it played was captured at (-1: silence).
template <typename Capture, typename Arrival, typename Each>
std::vector<int64_t> start_of_cast(PlayoutBuffer& b,
                                   int ms,
                                   Capture capture,
                                   Arrival arrival,
                                   Each each) {
  constexpr int kTen = kRateHz / 100;
  std::vector<int16_t> out(kTen * 2);
  std::vector<int64_t> played;
  for (int k = 0, t = 0; t <= ms; ++t) {
    while (arrival(k) <= t) {
      b.push(static_cast<uint32_t>(capture(k)), arrival(k),
             std::vector<int16_t>(kTen * 2, static_cast<int16_t>(k + 1)),
             static_cast<int64_t>(k) * kTen);
      ++k;
    }
    each(t);
    if (t % 10 == 0)
      played.push_back(b.pull(t, out.data(), kTen) && out[0] > 0 ? t - capture(out[0] - 1) : -1);
  }
  return played;
}

// The cast's start as a clean run meets it: the sender's sound server held 300 ms when its
// capture began, and its first frames, stamped with when they were heard, catch up with it: from
// 300 ms on a frame comes every 10 ms, the first 30 stamped 20 ms apart, so each plays 10 ms
// sooner after its capture than the one before, from 310 ms down to the road's 5 and the margin.
// The pictures are held to the delay they are told: that is where the sound plays, within the
// 10 ms a pull takes, not a smoothing of the falling delays that kept them up to 110 ms behind
// their sound.
TEST(PlayoutBuffer, InTheStartUpThePicturesAreToldWhereTheSoundPlaysAsItCatchesUp) {
  PlayoutBuffer b(10, 300, kRateHz, 2);
  std::vector<int64_t> told;  // before each pull
  const std::vector<int64_t> played = start_of_cast(
      b, 1000, [](int k) { return std::min(20 * k, 10 * k + 295); },
      [](int k) { return 300 + 10 * k; },
      [&](int t) {
        if (t % 10 == 0)
          told.push_back(b.playing_delay_ms());
      });
  ASSERT_EQ(101u, played.size());
  EXPECT_NEAR(310, played[31], 10) << "the first frame";
  EXPECT_NEAR(15, played.back(), 10) << "caught up: the road's 5 ms and the margin";
  int compared = 0;
  for (size_t i = 1; i < played.size(); ++i) {
    if (played[i - 1] < 0 || played[i] < 0)
      continue;
    EXPECT_NEAR(played[i - 1], told[i], 10) << "told at " << i * 10 << " ms";
    ++compared;
  }
  EXPECT_GT(compared, 60);
}

// A loaded start: the road's first 0.5 s of frames come 100 ms after their capture, then 5. The
// sound starts at 110 ms; the pictures that go with it are told that delay from the first frame
// on, before it plays: told nothing, they went out unheld, up to 100 ms before their sound.
TEST(PlayoutBuffer, BeforeTheSoundFirstPlaysThePicturesAreToldTheDelayItStartsAt) {
  PlayoutBuffer b(10, 300, kRateHz, 2);
  std::vector<int64_t> told;  // each ms from the first frame's arrival until the sound plays
  const std::vector<int64_t> played = start_of_cast(
      b, 300, [](int k) { return 10 * k; }, [](int k) { return 10 * k + (k < 50 ? 100 : 5); },
      [&](int t) {
        if (t >= 100 && t <= 110)
          told.push_back(b.playing_delay_ms());
      });
  ASSERT_EQ(11u, told.size());
  for (size_t i = 0; i < told.size(); ++i)
    EXPECT_EQ(110, told[i]) << "at " << 100 + i << " ms: the delay the sound starts at";
  EXPECT_EQ(110, played[11]) << "and it starts at it";
}

// The capture-to-ear delay the receiver reports is the one its sound is heard at: where the
// sound plays and the queue the playback keeps at its server (30 ms here), not the delay it aims
// at. 10 ms frames every 10 ms, each sample's value its capture time (in thirds of a ms), so
// what a pull plays says its delay. A calm road (5 ms), where the two are the pulls' 10 ms
// apart at most; and a start whose first 0.5 s of frames come 85 ms after their capture, held
// as the start-up's are for 3 s: once they are let go the aim is down at once and the sound
// comes down to it by small steps, 70 ms above it at first (what a receiver read as "50 ms"
// while its listener heard 120).
TEST(PlayoutBuffer, TheDelayToTheEarIsTheOneTheSoundIsHeardAt) {
  constexpr int kTen = kRateHz / 100;
  constexpr int kQueue = 30;
  struct Check {
    int t;
    int64_t aimed;  // the delay aimed at, and the queue
    double apart;   // what is heard lies at least this far above it
  };
  struct Road {
    const char* name;
    std::function<int(int)> lag;  // of frame k
    std::vector<Check> checks;
  } const roads[] = {
      {"a calm road", [](int) { return 5; }, {{1000, 45, 0}, {5000, 45, 0}}},
      {"a slow start",
       [](int k) { return k < 50 ? 85 : 5; },
       {{1000, 115, 0}, {3600, 45, 60}, {5000, 45, 30}, {8000, 45, 0}}},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    PlayoutBuffer b(10, 300, kRateHz, 2);
    std::vector<int16_t> out(kTen * 2);
    size_t next = 0;
    for (int k = 0, t = 0; next < road.checks.size(); ++t) {
      while (10 * k + road.lag(k) <= t) {
        std::vector<int16_t> pcm(kTen * 2);
        for (int i = 0; i < kTen; ++i)
          pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>(1 + (k * kTen + i) / 16);
        b.push(static_cast<uint32_t>(10 * k), 10 * k + road.lag(k), std::move(pcm),
               static_cast<int64_t>(k) * kTen);
        ++k;
      }
      if (t % 10 != 0)
        continue;
      const bool sound = b.pull(t, out.data(), kTen);
      if (t != road.checks[next].t)
        continue;
      const Check& c = road.checks[next++];
      ASSERT_TRUE(sound) << "at " << t;
      // Heard the queue after the pull's due time; captured at the first sample's time.
      const double heard = t + kQueue - (out[0] - 1) * 16 * 1000.0 / kRateHz;
      EXPECT_NEAR(heard, static_cast<double>(b.heard_delay_ms(kQueue)), 3)
          << "at " << t << ": what is reported";
      EXPECT_EQ(c.aimed, b.delay_ms() + kQueue) << "at " << t << ": aimed at";
      EXPECT_GE(heard - static_cast<double>(c.aimed), c.apart) << "at " << t;
      EXPECT_LE(heard - static_cast<double>(c.aimed), c.apart + 20) << "at " << t;
    }
  }
}

TEST(PlayoutBuffer, PartialPullsKeepTheSamplesInOrder) {
  PlayoutBuffer b(0, 300, kRateHz, 2);
  std::vector<int16_t> f(kFrame * 2);
  for (size_t i = 0; i < f.size(); ++i)
    f[i] = static_cast<int16_t>(i / 2);
  b.push(0, 0, f);
  std::vector<int16_t> out(480 * 2);
  ASSERT_TRUE(b.pull(0, out.data(), 480));
  EXPECT_EQ(0, out[0]);
  EXPECT_EQ(479, out.back());
  ASSERT_TRUE(b.pull(10, out.data(), 480));
  EXPECT_EQ(480, out[0]);
  EXPECT_EQ(959, out.back());
  // A frame of a channel count that does not divide is not taken.
  b.push(40, 40, std::vector<int16_t>(3, 7));
  EXPECT_EQ(0, b.held_ms());
}

// A trace of 10 ms frames (frame k captured at 10k, its samples 100 + k), pulled every
// `pull_ms`; what was heard (the left channel, with the silence of a sound server run dry where
// it says so).
struct Trace {
  std::function<int(int k)> arrival;  // -1: lost
  int last = 400;                     // the last frame sent
  int pull_ms = 10;
  int dry_at = -1, dry_ms = 0;  // the server ran dry before the pull at dry_at
};

std::vector<int16_t> play_trace(PlayoutBuffer& b, const Trace& tr, int ms) {
  constexpr int kTen = kRateHz / 100;
  std::vector<std::pair<int, int>> due;  // arrival, frame
  for (int k = 0; k <= tr.last; ++k) {
    if (tr.arrival(k) >= 0)
      due.emplace_back(tr.arrival(k), k);
  }
  std::stable_sort(due.begin(), due.end());
  std::vector<int16_t> heard;
  const int n = kRateHz / 1000 * tr.pull_ms;
  std::vector<int16_t> out(static_cast<size_t>(n) * 2);
  size_t next = 0;
  for (int t = 0; t <= ms; ++t) {
    for (; next < due.size() && due[next].first <= t; ++next) {
      const int k = due[next].second;
      b.push(static_cast<uint32_t>(10 * k), t,
             std::vector<int16_t>(kTen * 2, static_cast<int16_t>(100 + k)),
             static_cast<int64_t>(k) * kTen);
    }
    if (t % tr.pull_ms != 0)
      continue;
    if (t == tr.dry_at) {
      b.server_ran_dry(t, tr.dry_ms);
      heard.insert(heard.end(), static_cast<size_t>(tr.dry_ms * kRateHz / 1000), 0);
    }
    b.pull(t, out.data(), n);
    for (int i = 0; i < n; ++i)
      heard.push_back(out[2 * static_cast<size_t>(i)]);
  }
  return heard;
}

// The silences heard 2 s after the sound began that the sound came back after (ms).
std::vector<double> heard_gaps(const std::vector<int16_t>& heard) {
  size_t i = 0;
  while (i < heard.size() && heard[i] == 0)
    ++i;
  std::vector<double> gaps;
  for (i += 2 * kRateHz; i < heard.size();) {
    if (heard[i] != 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < heard.size() && heard[j] == 0)
      ++j;
    if (j < heard.size())
      gaps.push_back(static_cast<double>(j - i) * 1000.0 / kRateHz);
    i = j;
  }
  return gaps;
}

// Every stretch played without the sound once the start-up is over is one gap of its whole
// length, as heard, whatever its cause: frames late (the queue empty, then the wait for their
// due time), a frame lost, both, pulls that end part-way through a frame, the sound server run
// dry alone or beside an underrun. A gap in the start-up, and the silence after the sound ends,
// are not counted.
TEST(PlayoutBuffer, EveryStretchWithoutTheSoundIsOneGapOfItsWholeLength) {
  const auto late = [](int from, int to, int at) {
    return [=](int k) { return k >= from && k <= to ? at : 10 * k + 5; };
  };
  struct Case {
    const char* what;
    Trace trace;
    std::vector<double> gaps;  // ms, as heard: each case states them (none is a list too)
    double missing_ms, dry_ms;
    int64_t late_ms;  // how late the frame the sound came back with came (over the quickest)
  } const cases[] = {
      {"frames late", {late(300, 303, 3045)}, {30}, 0, 0, 40},
      {"a frame lost", {[](int k) { return k == 300 ? -1 : 10 * k + 5; }}, {10}, 10, 0, 0},
      {"a frame lost and the next late",
       {[](int k) { return k == 300               ? -1
                           : k >= 301 && k <= 304 ? 3045
                                                  : 10 * k + 5; }},
       {30},
       10,
       0,
       30},
      {"pulls of 7 ms", {late(300, 303, 3045), 400, 7}, {24}, 0, 0, 40},
      {"the server dry", {[](int k) { return 10 * k + 5; }, 400, 10, 3000, 25}, {25}, 0, 25, 0},
      {"the server dry in an underrun", {late(300, 303, 3045), 400, 10, 3020, 15}, {45}, 0, 15, 40},
      {"in the start-up", {late(100, 103, 1045)}, {}, 0, 0, 0},
      {"the sound stops", {[](int k) { return 10 * k + 5; }, 350}, {}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlayoutBuffer b(10, 300, kRateHz, 2);
    const std::vector<double> heard = heard_gaps(play_trace(b, c.trace, 4000));
    // None is a list too: the trace is the one meant, gaps or none.
    EXPECT_EQ(c.gaps, heard) << "the trace is not the one meant";
    const PlayoutBuffer::Counters n = b.counters();
    const std::vector<PlayoutBuffer::Gap> gaps = b.gaps();
    ASSERT_EQ(heard.size(), gaps.size());
    EXPECT_EQ(static_cast<int>(heard.size()), n.inserts);
    double sum = 0, largest = 0;
    for (size_t i = 0; i < heard.size(); ++i) {
      EXPECT_NEAR(heard[i], gaps[i].ms, 0.05) << "gap " << i;
      EXPECT_EQ(static_cast<int>(i) + 1, gaps[i].number);
      EXPECT_EQ(c.late_ms, gaps[i].late_ms) << "gap " << i;
      sum += heard[i];
      largest = std::max(largest, heard[i]);
    }
    EXPECT_NEAR(sum, n.inserted_ms, 0.05);
    EXPECT_NEAR(largest, n.largest_insert_ms, 0.05);
    EXPECT_NEAR(c.missing_ms, n.missing_ms, 0.05);
    EXPECT_NEAR(c.dry_ms, n.dry_ms, 0.05);
    EXPECT_EQ(0, n.concealed_ms);
  }
}

// Where the sound is missing the decoder's concealment plays, fading out over 50 ms (a concealed
// stretch of frames lost fades over its own length when longer), then silence; the sound after
// fades in from where the concealment had fallen to. Here the concealment is a steady 1000 and
// the sound 2000.
TEST(PlayoutBuffer, ConcealmentPlaysFadingWhereTheSoundIsMissing) {
  constexpr int kTen = kRateHz / 100;
  struct Case {
    const char* what;
    bool push_concealed;  // frame 300 lost, its concealment pushed with 301
    int late_until;       // frames 300.. come at 3105 (0: none late)
    double gap_ms, concealed_ms, missing_ms;
  } const cases[] = {
      {"the queue ran dry for 90 ms", false, 307, 90, 50, 0},
      {"a frame lost, concealed by the codec", true, 0, 10, 10, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlayoutBuffer b(10, 300, kRateHz, 2);
    b.conceal_with([](int16_t* out, int frames) {
      std::fill(out, out + 2 * frames, static_cast<int16_t>(1000));
      return true;
    });
    std::vector<int16_t> heard, out(kTen * 2);
    for (int k = 0, t = 0; t <= 4000; ++t) {
      for (; k <= 400 && (k >= 300 && k <= c.late_until ? 3105 : 10 * k + 5) <= t; ++k) {
        if (c.push_concealed && k == 300)
          continue;
        if (c.push_concealed && k == 301)
          b.push(3000, t, std::vector<int16_t>(kTen * 2, 1000), 300 * kTen, true);
        b.push(static_cast<uint32_t>(10 * k), t, std::vector<int16_t>(kTen * 2, 2000),
               static_cast<int64_t>(k) * kTen);
      }
      if (t % 10 == 0) {
        b.pull(t, out.data(), kTen);
        for (int i = 0; i < kTen; ++i)
          heard.push_back(out[2 * static_cast<size_t>(i)]);
      }
    }
    // Frame 299 is heard in the pull at 3010; the gap starts at 3020.
    const size_t from = 302 * kTen, gap = static_cast<size_t>(c.gap_ms) * kRateHz / 1000;
    EXPECT_EQ(2000, heard[from - 1]);
    EXPECT_NEAR(1000, heard[from], 1) << "the concealment starts unfaded";
    for (size_t i = from + 1; i < from + gap; ++i)
      ASSERT_LE(heard[i], heard[i - 1]) << "it only fades: " << i - from;
    const auto fade = static_cast<size_t>(50 * kRateHz / 1000);
    const double end_gain = std::max(0.0, 1.0 - static_cast<double>(gap - 1) / fade);
    EXPECT_NEAR(1000 * end_gain, heard[from + gap - 1], 2) << "faded over 50 ms";
    if (gap > fade)
      EXPECT_EQ(0, heard[from + fade]) << "then silence";
    // The sound fades back in over 2.5 ms, from that gain.
    const size_t back = from + gap;
    EXPECT_NEAR(2000 * end_gain, heard[back], 20);
    EXPECT_LT(heard[back + 60], 2000);
    EXPECT_EQ(2000, heard[back + kRateHz / 400]);
    const PlayoutBuffer::Counters n = b.counters();
    EXPECT_EQ(1, n.inserts);
    EXPECT_NEAR(c.gap_ms, n.inserted_ms, 0.05);
    EXPECT_NEAR(c.concealed_ms, n.concealed_ms, 0.05);
    EXPECT_NEAR(c.missing_ms, n.missing_ms, 0.05);
  }
}

}  // namespace
}  // namespace ulvix
