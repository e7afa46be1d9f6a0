// Post-to-run latency across threads: 4 producers post paced tasks, each stamped with its
// post time; the consumer records how long each waited. dkw's looper (tasks spread over 1, 8
// or 32 groups) is measured beside the plain form it is built on: one libuv async handle and
// a mutex-guarded queue drained by the async callback.
#include <uv.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/log/logger.h"
#include "base/threading/looper.h"
#include "base/threading/mutex.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kProducers = 4;
constexpr int kPerProducer = 5000;
constexpr auto kPace = std::chrono::microseconds(40);

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

struct Result {
  int64_t median, p99;
};

Result Summarise(std::vector<int64_t>& samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

// Runs the producers; `post(slot, stamp)` must arrange for samples[slot] = now - stamp.
template <typename Post>
void Produce(Post post) {
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([p, &post] {
      for (int i = 0; i < kPerProducer; ++i) {
        post(p * kPerProducer + i, NowNs());
        std::this_thread::sleep_for(kPace);  // paced, so the figure is latency, not backlog
      }
    });
  for (auto& t : producers)
    t.join();
}

Result MeasureLooper(int groups) {
  std::vector<int64_t> samples(kProducers * kPerProducer);
  auto looper = lumora::base::CreateLooper();
  std::vector<int> ids{lumora::base::kDefaultTaskGroup};
  for (int g = 1; g < groups; ++g)
    ids.push_back(looper->CreateTaskGroup(0));
  std::atomic<int> done{0};
  Produce([&](int slot, int64_t stamp) {
    looper->PostRunnable(std::make_unique<lumora::base::Runnable>([&, slot, stamp] {
                           samples[slot] = NowNs() - stamp;
                           done.fetch_add(1, std::memory_order_relaxed);
                         }),
                         ids[slot % ids.size()]);
  });
  looper->Join();
  return Summarise(samples);
}

struct Plain {
  uv_loop_t loop;
  uv_async_t wake;
  uv_async_t stop;
  std::mutex m;
  std::deque<std::function<void()>> queue;
};

Result MeasurePlain() {
  std::vector<int64_t> samples(kProducers * kPerProducer);
  Plain plain;
  uv_loop_init(&plain.loop);
  plain.wake.data = &plain;
  uv_async_init(&plain.loop, &plain.wake, [](uv_async_t* h) {
    auto* pl = static_cast<Plain*>(h->data);
    for (;;) {
      std::deque<std::function<void()>> batch;
      {
        std::lock_guard l(pl->m);
        batch.swap(pl->queue);
      }
      if (batch.empty())
        return;
      for (auto& t : batch)
        t();
    }
  });
  uv_async_init(&plain.loop, &plain.stop, [](uv_async_t* h) {
    auto* pl = reinterpret_cast<Plain*>(reinterpret_cast<char*>(h) - offsetof(Plain, stop));
    uv_close(reinterpret_cast<uv_handle_t*>(&pl->wake), nullptr);
    uv_close(reinterpret_cast<uv_handle_t*>(&pl->stop), nullptr);
  });
  std::thread consumer([&] { uv_run(&plain.loop, UV_RUN_DEFAULT); });
  Produce([&](int slot, int64_t stamp) {
    {
      std::lock_guard l(plain.m);
      plain.queue.emplace_back([&samples, slot, stamp] { samples[slot] = NowNs() - stamp; });
    }
    uv_async_send(&plain.wake);
  });
  // Let the last batch drain before stopping.
  auto drained = lumora::base::CreateMutexSignal();
  {
    std::lock_guard l(plain.m);
    plain.queue.emplace_back([&] { drained->Signal(); });
  }
  uv_async_send(&plain.wake);
  drained->Wait(10000);
  uv_async_send(&plain.stop);
  consumer.join();
  uv_loop_close(&plain.loop);
  return Summarise(samples);
}

}  // namespace

int main() {
  lumora::log::SetLogPrintf(false);
  std::printf("producers=%d posts=%d pace_us=%lld\n", kProducers, kProducers * kPerProducer,
              static_cast<long long>(kPace.count()));
  Result plain = MeasurePlain();
  std::printf("plain_async_mutex median_ns=%lld p99_ns=%lld\n",
              static_cast<long long>(plain.median), static_cast<long long>(plain.p99));
  for (int groups : {1, 8, 32}) {
    Result r = MeasureLooper(groups);
    std::printf("looper groups=%d median_ns=%lld p99_ns=%lld median_ratio=%.2f p99_ratio=%.2f\n",
                groups, static_cast<long long>(r.median), static_cast<long long>(r.p99),
                static_cast<double>(r.median) / static_cast<double>(plain.median),
                static_cast<double>(r.p99) / static_cast<double>(plain.p99));
  }
  return 0;
}
