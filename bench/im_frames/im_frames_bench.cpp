// Frame codec throughput: 100-byte messages (TEA) and 4 KB messages (gzip),
// encoded and decoded, and a stream fed one byte at a time whose cost per byte
// must stay flat as the stream grows.
#include "network/frame_core.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace {

zorvi::im::ProtoMessage makeMessage(std::size_t payloadBytes) {
  zorvi::im::ProtoMessage m;
  m.set_signaltype(6);
  m.set_from("alice@example.com");
  m.set_to("bob@example.com");
  std::string payload;
  std::mt19937 rng(7);
  const char* words[] = {"hello ", "meeting ", "at ", "ten ", "tomorrow ", "ok "};
  while (payload.size() < payloadBytes)
    payload += words[rng() % 6];
  payload.resize(payloadBytes);
  m.set_message(payload);
  return m;
}

// Payload sizes chosen so the whole message is about 100 bytes (TEA) or 4 KB (gzip).
std::size_t payloadFor(int kind) {
  return kind == 0 ? 60 : 4000;
}

void BM_Encode(benchmark::State& state) {
  const auto message = makeMessage(payloadFor(static_cast<int>(state.range(0))));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string frame = frame::encodeFrame(message);
    bytes += frame.size();
    benchmark::DoNotOptimize(frame);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetLabel(state.range(0) == 0 ? "100 B, TEA" : "4 KB, gzip");
}
BENCHMARK(BM_Encode)->Arg(0)->Arg(1);

void BM_Decode(benchmark::State& state) {
  const auto message = makeMessage(payloadFor(static_cast<int>(state.range(0))));
  // 64 frames per chunk, as a busy socket delivers them.
  std::string chunk;
  for (int i = 0; i < 64; ++i)
    chunk += frame::encodeFrame(message);
  frame::FrameReader reader;
  std::size_t frames = 0;
  for (auto _ : state) {
    frame::FrameReader::Result out;
    reader.feed(chunk, out);
    frames += out.messages.size();
    if (!out.errors.empty())
      state.SkipWithError("decode error");
  }
  state.SetItemsProcessed(static_cast<int64_t>(frames));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk.size()));
  state.SetLabel(state.range(0) == 0 ? "100 B, TEA" : "4 KB, gzip");
}
BENCHMARK(BM_Decode)->Arg(0)->Arg(1);

// One byte per feed over a stream of N frames: time per byte should not grow with N.
void BM_DecodeByteAtATime(benchmark::State& state) {
  const auto message = makeMessage(payloadFor(1));
  std::string stream;
  for (int64_t i = 0; i < state.range(0); ++i)
    stream += frame::encodeFrame(message);
  for (auto _ : state) {
    frame::FrameReader reader;
    std::size_t frames = 0;
    for (char c : stream) {
      frame::FrameReader::Result out;
      reader.feed(std::string_view(&c, 1), out);
      frames += out.messages.size();
    }
    if (frames != static_cast<std::size_t>(state.range(0)))
      state.SkipWithError("lost frames");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_DecodeByteAtATime)->Arg(16)->Arg(64)->Arg(256);

}  // namespace

BENCHMARK_MAIN();
