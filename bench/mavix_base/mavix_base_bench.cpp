// The engine's hash map beside std::unordered_map, and the variant forms of an event.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "base/mx_log.h"
#include "base/mx_map.h"
#include "base/mx_signal.h"
#include "base/mx_variant.h"
#include "base/mx_variant_dump.h"

namespace {

constexpr int kKeys = 1000000;

std::vector<int64_t>& keys() {
  static std::vector<int64_t> k = [] {
    std::vector<int64_t> v(kKeys);
    uint64_t x = 88172645463325252ull;
    for (auto& e : v) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      e = static_cast<int64_t>(x);
    }
    return v;
  }();
  return k;
}

void BM_MxMapInsertLookupRemove(benchmark::State& state) {
  auto& k = keys();
  for (auto _ : state) {
    mx_map* m = mx_map_new(mx_int64_equal, mx_int64_hash);
    for (auto& e : k)
      mx_map_set(m, &e, &e);
    for (auto& e : k)
      benchmark::DoNotOptimize(mx_map_get(m, &e));
    for (auto& e : k)
      mx_map_remove(m, &e);
    mx_map_free(m);
  }
  state.SetItemsProcessed(state.iterations() * kKeys * 3);
}
BENCHMARK(BM_MxMapInsertLookupRemove)->Unit(benchmark::kMillisecond);

void BM_StdUnorderedMapInsertLookupRemove(benchmark::State& state) {
  auto& k = keys();
  for (auto _ : state) {
    std::unordered_map<int64_t, int64_t*> m;
    for (auto& e : k)
      m.emplace(e, &e);
    for (auto& e : k)
      benchmark::DoNotOptimize(m.find(e));
    for (auto& e : k)
      m.erase(e);
  }
  state.SetItemsProcessed(state.iterations() * kKeys * 3);
}
BENCHMARK(BM_StdUnorderedMapInsertLookupRemove)->Unit(benchmark::kMillisecond);

mx_variant_s* event_dict() {
  mx_variant_s* d = mx_variant_new_dict();
  char key[16];
  for (int i = 0; i < 20; ++i) {
    snprintf(key, sizeof key, "field-%02d", i);
    if (i % 3 == 0)
      mx_vdict_set_str(d, key, "stream-default");
    else if (i % 3 == 1)
      mx_vdict_set_int32(d, key, i * 1000);
    else
      mx_vdict_set_double(d, key, i * 0.5);
  }
  return d;
}

void BM_EventBuild(benchmark::State& state) {
  for (auto _ : state)
    mx_variant_release(event_dict());
}
BENCHMARK(BM_EventBuild);

void BM_EventCopy(benchmark::State& state) {
  mx_variant_s* d = event_dict();
  for (auto _ : state)
    mx_variant_release(mx_variant_copy(nullptr, d));
  mx_variant_release(d);
}
BENCHMARK(BM_EventCopy);

void BM_EventJsonDumpParse(benchmark::State& state) {
  mx_variant_s* d = event_dict();
  for (auto _ : state) {
    char* t = mx_variant_to_json_text(d);
    mx_variant_release(mx_variant_from_text(t));
    free(t);
  }
  mx_variant_release(d);
}
BENCHMARK(BM_EventJsonDumpParse);

void BM_EventBinaryDumpParse(benchmark::State& state) {
  mx_variant_s* d = event_dict();
  for (auto _ : state) {
    uint8_t* b = nullptr;
    size_t n = mx_variant_dump_bin(&b, d);
    mx_variant_release(mx_variant_from_dump(b, n));
    free(b);
  }
  mx_variant_release(d);
}
BENCHMARK(BM_EventBinaryDumpParse);

void log_sink(int32_t, const char*, uint32_t) {}

void BM_LogLine(benchmark::State& state) {
  mx_variant_s* cfg = mx_variant_new_dict();
  mx_vdict_set_ptr(cfg, "log_callback", reinterpret_cast<void*>(&log_sink));
  mx_vdict_set_str(cfg, "log_path", "/tmp");
  mx_log_setup(cfg);
  int level = static_cast<int>(state.range(0));  // 4 passes, 5 is blocked at level 4
  for (auto _ : state)
    mx_log_print(__FILE__, __LINE__, level, 1, "frame %d sent to %s", 42, "stream-default");
  mx_log_teardown();
  mx_variant_release(cfg);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogLine)->Arg(4)->Arg(5);

int32_t count_slot(void* context, void*) {
  ++*static_cast<int64_t*>(context);
  return 0;
}

// One slot on the emitted signal and one linked signal with a slot of its own: the common case,
// which runs without any list.
void BM_SignalEmitOneSlotOneLink(benchmark::State& state) {
  int64_t hits = 0;
  mx_signal* s = mx_signal_new("bench", nullptr);
  mx_signal* linked = mx_signal_new("linked", nullptr);
  mx_signal_connect(s, count_slot, &hits);
  mx_signal_connect(linked, count_slot, &hits);
  mx_signal_link(s, linked);
  for (auto _ : state)
    benchmark::DoNotOptimize(mx_signal_emit(s, &hits));
  if (hits != 2 * static_cast<int64_t>(state.iterations()))
    state.SkipWithError("slots were not all called");
  state.SetItemsProcessed(state.iterations());
  mx_signal_free(s);
  mx_signal_free(linked);
}
BENCHMARK(BM_SignalEmitOneSlotOneLink);

// One slot on a signal with a lock of its own: what a cell's locked signal costs per emission.
void BM_SignalEmitLockedOneSlot(benchmark::State& state) {
  int64_t hits = 0;
  mx_signal* s = mx_signal_new_locked("bench", nullptr, nullptr);
  mx_signal_connect(s, count_slot, &hits);
  for (auto _ : state)
    benchmark::DoNotOptimize(mx_signal_emit(s, &hits));
  if (hits != static_cast<int64_t>(state.iterations()))
    state.SkipWithError("the slot was not always called");
  state.SetItemsProcessed(state.iterations());
  mx_signal_free(s);
}
BENCHMARK(BM_SignalEmitLockedOneSlot);

}  // namespace
