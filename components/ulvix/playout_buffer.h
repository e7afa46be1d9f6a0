// The receiver's jitter buffer: decoded frames wait until their capture time plus the
// smallest capture-to-arrival delay lately seen plus a margin, then play on without gaps. The
// margin follows the jitter it sees: the larger of a LAN-sized floor and the slowest frame's
// delay above the quickest over the last 8 s. A slower frame (a busy sender, network or
// receiver) widens it at once; once the slowest held is quicker, it narrows by 10 ms a second,
// so a busy machine's stalls, which come back every few seconds, find it still wide. The
// frames of the first 2 s of sound, which come as the road settles, are held 3 s and then let
// go at once: they say nothing of the stalls to come; so too those of the first 2 s after a
// second without frames (a paused cast resumed), with what the margin held from before. The
// road's opening burst (a start's first frames, each sooner after its capture than the one
// before) counts for the least delay only.
// Where pictures go with the sound, the sound waits for them: it plays no earlier than the
// delay the pictures are shown at (follow()).
//
// The delay moves without cuts: when the sound plays more than 8 ms after its due time, or
// (waiting for the pictures) before it, it is shrunk or stretched by one step of 2.5 to 5 ms at
// a time, at most one step in 100 ms of sound, each step a whole number of the sound's own
// periods cross-faded over 2.5 ms, so a tone goes on unbroken and speech loses or repeats no
// syllable. Where the sender's and our sound clocks differ, the sound plays sooner and sooner
// while nothing moves it: more than 4 ms below where it settled once the start-up was over, it
// is stretched back by such steps before the buffer runs dry (the other way it plays late and
// is shrunk). Only a stall that left the sound far behind (over 120 ms) cuts whole frames, and in
// the first 2 s, while the delay settles (of the sound, or of a sound back after a second
// without frames), anything over 15 ms behind; but not the cast's first frames, which come
// bunched as the road opens, each after its due time, nor sound the aim fell under as the
// start-up's slow frames were let go: they play, and the steps bring the delay down. Sound
// whose due time passed before the playback first took any (its sink starting) is left out
// before the sound begins, which begins in its time. A queue that grows past its
// bound loses its oldest sound. A frame missing on the sender's sample clock (lost on its way, or
// refused as damaged) leaves its length in its place, so the sound after it keeps its time.
//
// Where the sound is missing, the decoder's own concealment plays in its place when there is one
// (conceal_with(), and frames pushed as concealed by the codec), fading out over 50 ms (a longer
// concealed stretch fades over its own length) and then silence; the sound that follows fades
// back in over 2.5 ms from where the concealment had fallen to. Every stretch played where the
// sound should be but is not (an empty queue, the wait for a frame's due time, a part-filled
// pull, a frame missing on the sender's clock, concealment, the sound server running dry where
// the playback says so) is one gap of its whole length, counted when the sound comes back.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace ulvix {

class PlayoutBuffer {
 public:
  // margin_ms: the least waiting added for jitter; bound_ms: the most sound held.
  PlayoutBuffer(int margin_ms, int bound_ms, int rate, int channels);

  // What the playout did once 2 s had passed since the sound began: sound cut as late (events,
  // ms, the largest); the gaps (inserts: each stretch played without the sound, whatever its
  // cause, one event of its whole length, and the largest); the steps that moved the delay
  // (shrinks and stretches, events and ms, the largest); and of the gaps' ms, those standing in
  // the place of frames missing on the sender's clock, those filled with concealment, and those
  // the sound server played dry.
  struct Counters {
    int skips = 0, inserts = 0;
    double skipped_ms = 0, inserted_ms = 0, largest_skip_ms = 0, largest_insert_ms = 0;
    int shrinks = 0, stretches = 0;
    double shrunk_ms = 0, stretched_ms = 0, largest_step_ms = 0;
    double missing_ms = 0;
    double concealed_ms = 0, dry_ms = 0;
  };
  // One gap as counted: its number (1 the first counted), when it began on the due-time clock of
  // pull() (ms), its length and, of it, the ms for missing frames, concealed and run dry; and how
  // much later than the quickest frame lately seen the frame the sound came back with arrived
  // (ms after its capture, less the least): frames that came late to the playout, not a gap of
  // its own making.
  struct Gap {
    int number = 0;
    int64_t start_ms = 0;
    double ms = 0, missing_ms = 0, concealed_ms = 0, dry_ms = 0;
    int64_t late_ms = 0;
  };
  // Fills `frames` interleaved samples with the decoder's concealment, continuing what it last
  // decoded; false: it has none (silence plays).
  using Conceal = std::function<bool(int16_t* out, int frames)>;

  // One decoded frame (interleaved), captured at capture_ms on the sender's clock, arrived at
  // arrival_ms on ours (both ms; capture wraps at 32 bits), its first sample's number on the
  // sender's sample clock (the RTP time; -1 unknown).
  // A concealed frame (the codec's concealment of frames missing before the next one) plays in
  // their place as a gap and says nothing of the road's delays.
  void push(uint32_t capture_ms,
            int64_t arrival_ms,
            std::vector<int16_t> pcm,
            int64_t sample_clock = -1,
            bool concealed = false);
  // Fills `frames` samples of out for playback due at now_ms; true when any of it is sound.
  bool pull(int64_t now_ms, int16_t* out, int frames);
  // What plays where the queue ran dry (empty: silence).
  void conceal_with(Conceal conceal);
  // The sound server played `ms` of nothing before the next pull (it ran dry): part of a gap.
  void server_ran_dry(int64_t at_ms, double ms);
  // The capture-to-playout delay the pictures that go with this sound are shown at, on the
  // same scale as delay_ms() (our clock less the sender's capture stamp); -1: no pictures, the
  // sound plays at its own least delay.
  void follow(int64_t picture_delay_ms);
  // The capture-to-playout delay the sound plays at (ms, smoothed): within the dead band of the
  // one aimed at, and below it while a margin widened by a slow frame has not been needed;
  // before it first plays and in a gap (run dry) the one it starts at; -1 before any frame.
  int64_t playing_delay_ms() const;
  // Capture-to-playout delay aimed at (ms), or -1 before the first frame.
  int64_t delay_ms() const;
  // Capture to the ear (ms): the delay the sound plays at (playing_delay_ms(), not the one
  // aimed at) and the `queue_ms` the playback keeps after the buffer; -1 before any frame.
  int64_t heard_delay_ms(int queue_ms) const;
  // Sound held, in ms.
  int held_ms() const;
  // Since the last clear: the gaps' ms (those the sound came back after), sound cut as late.
  int silence_ms() const;
  int skipped_ms() const;
  // Sound whose due time passed before the playback first took any (its sound server's sink not
  // yet playing): left out before the sound began, not cut as late (ms).
  int left_out_ms() const;
  Counters counters() const;
  // The gaps counted after the one numbered `after`, oldest first (the last 64 are kept).
  std::vector<Gap> gaps(int after = 0) const;
  void clear();

 private:
  struct Frame {
    int64_t base;     // the capture time on our clock, less the lag between the two
    int64_t lag = 0;  // its arrival less its capture (ms)
    std::vector<int16_t> pcm;
    size_t pos = 0;
    int64_t clock = -1;   // the sender's sample clock at the first sample
    size_t gap = 0;       // silence (samples) to play before it: frames missing ahead of it
    bool judged = false;  // its start was checked against its due time
    bool concealed = false;
    bool opening = false;  // came in the road's opening at the cast's start
  };
  // `n` samples at `out` that are not the sound (concealed: the concealment is faded there);
  // `at_ms` their start on the due-time clock.
  void gap_locked(int64_t at_ms, int16_t* out, size_t n, bool concealed, bool missing);
  // Sound plays at `out` (n samples): an open gap ends, and the sound fades in after concealment.
  void sound_locked(int16_t* out, size_t n, int64_t late_ms);
  void open_gap_locked(int64_t at_ms);
  void close_gap_locked(int64_t late_ms);
  // Fills n samples at out with the concealment (true) or silence.
  bool conceal_locked(int16_t* out, size_t n);
  void count_skip_locked(int64_t now_ms, int64_t samples);
  bool settled_locked(int64_t now_ms) const;
  // The sound (re)starts: where its delay settles is taken anew.
  void resettle_locked();
  int held_samples_locked() const;
  int64_t wait_locked() const;
  // A frame arrived at arrival_ms `lag` ms after its capture: the margin.
  void update_margin_locked(int64_t arrival_ms, int64_t lag);
  // At the start of f, due at `at_ms` of playback: a step towards the due time when one is due.
  void judge_locked(Frame& f, int64_t now_ms, int64_t at_ms);

  mutable std::mutex lock_;
  const int margin_ms_, bound_ms_, rate_, channels_;
  std::deque<Frame> queue_;
  std::deque<int64_t> lags_;  // arrival - capture of the last frames
  int64_t min_lag_ = 0;
  // The frames over the hold, each slower than every one after it: the front is the slowest.
  struct Held {
    int64_t forget_at, lag;
    bool settled;  // came after the start-up
  };
  std::deque<Held> held_;
  int64_t margin_ = 0;           // the margin in use
  int64_t narrowing_from_ = -1;  // when it began to narrow (-1: it does not)
  int64_t narrowing_high_ = -1;  // what it was then
  bool margin_settled_ = false;  // set by a frame that came after the start-up
  // When the last frame came, and when the sound came back after a long quiet (-1: never): the
  // frames of its first 2 s are held as the start-up's are.
  int64_t last_arrival_ms_ = -1, restart_ms_ = -1;
  // While the road opens (a start's first frames, each quicker than the one before): the last
  // one's lag; -1 once it is open.
  int64_t opening_lag_ = -1;
  int64_t follow_ms_ = -1;
  double playing_delay_ = -1;
  bool have_lag_ = false;
  bool playing_ = false;  // sound flows without waiting for due times
  int64_t silence_samples_ = 0, skipped_samples_ = 0, left_out_samples_ = 0;
  // How late the sound may play for the road's opening at the cast's start (ms): its first
  // frames came after their due time, and rather than cut, they play and the steps bring the
  // delay down; 0 once the sound is back in its time.
  double carried_ms_ = 0;
  bool aim_fell_ = false;   // the start-up's slow frames were let go: the aim fell at once
  int64_t clock_end_ = -1;  // the sample clock after the last frame taken
  int64_t began_ms_ = -1;   // when the sound began to play
  int64_t underrun_ = 0;    // played since the queue ran dry, before sound came back (samples)
  Conceal conceal_;
  // The open gap: its length, start (ms), what of it was for missing frames, concealed or dry
  // (samples), the fade of its concealment (its length in samples, the gain reached).
  int64_t run_ = 0, run_missing_ = 0, run_concealed_ = 0, run_dry_ = 0;
  int64_t run_start_ms_ = 0;
  int64_t fade_len_ = 0;
  double gain_ = 1;
  int64_t ramp_left_ = 0;  // samples of the sound after a concealed gap still fading in
  double ramp_from_ = 1;   // the gain that fade starts at
  int gap_number_ = 0;
  std::deque<Gap> gaps_;
  int64_t since_step_ = 0;  // samples played since the last step
  // The delay the sound settled at once it (re)started, moved only by the steps that brought
  // it down or up (-1: settling, for settle_frames_ more frame starts once the start-up is
  // over); resmooth_: the smoothed delay starts anew at the next frame start.
  double settled_delay_ = -1;
  int settle_frames_ = 0;
  bool resmooth_ = false;
  Counters counters_;
};

}  // namespace ulvix
