// Times every kernel slot in its portable form and in the form the processor (capped by
// H265ENC_CPU) selects, and prints one line per slot: name, nanoseconds per call of each form
// and the speed-up. Slots whose two forms are the same function are skipped.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../bench_load.h"
#include "LibCommon/deblock_kernels.h"
#include "LibCommon/kernel_tables.h"
#include "LibCommon/sao_kernels.h"
#include "LibCommon/transform.h"

using namespace h265_codec;

namespace {

struct Slot {
  std::string name;
  const void* portableFn;
  const void* vectorFn;
  std::function<void()> portable;
  std::function<void()> vector;
};

using BenchClock = std::chrono::steady_clock;

// The batch size that runs about 5 ms.
long BatchFor(const std::function<void()>& f) {
  long iters = 16;
  for (;;) {
    auto t0 = BenchClock::now();
    for (long i = 0; i < iters; ++i)
      f();
    double ns = std::chrono::duration<double, std::nano>(BenchClock::now() - t0).count();
    if (ns > 5e6 || iters > (1L << 28))
      return iters;
    iters *= 4;
  }
}

double NsPerCall(const std::function<void()>& f, long iters) {
  auto t0 = BenchClock::now();
  for (long i = 0; i < iters; ++i)
    f();
  return std::chrono::duration<double, std::nano>(BenchClock::now() - t0).count() / iters;
}

alignas(64) uint8_t g_a[192 * 192];
alignas(64) uint8_t g_b[192 * 192];
alignas(64) uint8_t g_out[192 * 192];
// A smooth area with a step between columns 15 and 16 and between rows 15 and 16.
alignas(64) uint8_t g_edge[32 * 32];
alignas(64) int16_t g_s0[96 * 96];
alignas(64) int16_t g_s1[96 * 96];
alignas(64) int16_t g_coef[64 * 64];
alignas(64) int16_t g_scratch[96 * 96];
alignas(64) int32_t g_rem[64 * 64];
// Keeps a result alive without a volatile store.
inline void Sink(uint64_t v) {
  asm volatile("" : : "r"(v));
}

constexpr int kS = 192;
uint8_t* A() {
  return g_a + 16 * kS + 16;
}
uint8_t* B() {
  return g_b + 16 * kS + 17;
}  // references may sit at any address

// Builds the calls of every slot from the tables as they are filled now.
std::vector<std::pair<std::string, std::pair<const void*, std::function<void()>>>> Calls() {
  std::vector<std::pair<std::string, std::pair<const void*, std::function<void()>>>> v;
  auto add = [&](std::string name, const void* fn, std::function<void()> call) {
    v.push_back({std::move(name), {fn, std::move(call)}});
  };
  for (int i = 0; i < 5; ++i) {
    const int w = 4 << i;
    auto sad = g_SadFunction[i];
    add("sad " + std::to_string(w) + "x" + std::to_string(w), reinterpret_cast<const void*>(sad),
        [=] { Sink(sad(A(), B(), kS, kS, w)); });
    auto cross = g_SadCrossFunction[i];
    add("sad_cross " + std::to_string(w), reinterpret_cast<const void*>(cross), [=] {
      uint32_t o[4];
      cross(A(), B(), kS, kS, w, o);
      Sink(o[0]);
    });
    auto sse = g_SseFunction[i];
    add("sse " + std::to_string(w), reinterpret_cast<const void*>(sse),
        [=] { Sink(sse(A(), B(), kS, kS)); });
    auto res = g_ResidualFunction[i];
    add("residual " + std::to_string(w), reinterpret_cast<const void*>(res),
        [=] { res(g_s0, A(), B(), kS); });
    auto fwd = g_FwdTransformFunction[i];
    const int tn = i == 0 ? 4 : 2 << i;
    add("fwd_transform " + std::to_string(i), reinterpret_cast<const void*>(fwd),
        [=] { fwd(g_s1, g_coef, tn, tn, g_scratch); });
    auto inv = g_InvTransformFunction[i];
    add("inv_transform " + std::to_string(i), reinterpret_cast<const void*>(inv), [=] {
      std::memcpy(g_s0, g_coef, tn * tn * 2);
      inv(g_s0, g_out, A(), tn, 64, kS, g_scratch);
    });
    auto zb = g_ZeroBlockFunction[i];
    add("zero_block " + std::to_string(i), reinterpret_cast<const void*>(zb),
        [=] { Sink(zb(A(), B(), kS, kS, 8, g_scratch)); });
  }
  for (int i = 0; i < 4; ++i) {
    const int n = 4 << i;
    const QuantParams q = MakeQuantParams(27, true);
    const int shift = q.qbitsBase - (i + 2);
    auto quant = g_QuantFunction[i];
    add("quant " + std::to_string(n), reinterpret_cast<const void*>(quant), [=] {
      Sink(quant(g_s1, g_s0, n, q.scale, q.roundingFactor << (shift - 9), shift, g_rem));
    });
    auto deq = g_DeQuantFunction[i];
    add("dequant " + std::to_string(n), reinterpret_cast<const void*>(deq),
        [=] { deq(g_s1, g_s0, n, q.deScale, 1 << i, i + 1); });
  }
  for (int i = 3; i <= 6; ++i) {
    auto cr = g_CopyRowsFunction[i];
    const int w = 1 << i;
    add("copy_rows " + std::to_string(w), reinterpret_cast<const void*>(cr),
        [=] { cr(g_out, B(), 64, kS, 16); });
  }
  for (int i = 0; i < 6; ++i) {
    const int w = 2 << i;
    auto p2s = g_PelToShortFunction[i];
    add("pel_to_short " + std::to_string(w), reinterpret_cast<const void*>(p2s),
        [=] { p2s(g_s0, A(), 96, kS, 16); });
    auto avg = g_AddAvgFunction[i];
    add("add_avg " + std::to_string(w), reinterpret_cast<const void*>(avg),
        [=] { avg(g_out, g_s0, g_s1, 64, 96, 16); });
  }
  static const char* kInterpNames[kInterpCount] = {
      "luma_h_pp",   "luma_h_ps",   "luma_v_pp",   "luma_v_ps",   "luma_v_sp",   "luma_v_ss",
      "chroma_h_pp", "chroma_h_ps", "chroma_v_pp", "chroma_v_ps", "chroma_v_sp", "chroma_v_ss"};
  for (int e = 0; e < kInterpCount; ++e) {
    const bool chroma = e >= kInterpChromaHorPP;
    const bool shortIn = e == kInterpLumaVerSP || e == kInterpLumaVerSS ||
                         e == kInterpChromaVerSP || e == kInterpChromaVerSS;
    auto f = g_InterpFunction[e];
    for (int w : chroma ? std::vector<int>{4, 8, 16, 32} : std::vector<int>{8, 16, 32, 64}) {
      const int frac = chroma ? 3 : 2;
      add(std::string("interp ") + kInterpNames[e] + " " + std::to_string(w),
          reinterpret_cast<const void*>(f), [=] {
            if (shortIn)
              f(g_s0, 96, g_s1 + 4 * 96 + 8, 96, w, w, frac);
            else
              f(g_s0, 96, B(), kS, w, w, frac);
          });
    }
  }
  static const int8_t kOffsets5[5] = {3, 1, 0, -1, -3};
  static const int8_t kOffsets4[4] = {2, 1, -1, -2};
  for (int e = 1; e <= 3; ++e) {
    const std::string w = std::to_string(8 << e);
    auto band = g_SaoBandFunction[e];
    add("sao_band " + w, reinterpret_cast<const void*>(band),
        [=] { band(kOffsets4, A(), kS, 32, 14); });
    auto hor = g_SaoEdgeHorFunction[e];
    add("sao_edge_hor " + w, reinterpret_cast<const void*>(hor),
        [=] { hor(kOffsets5, A(), kS, 32); });
    auto noLeft = g_SaoEdgeHorNoLeftFunction[e];
    add("sao_edge_hor_no_left " + w, reinterpret_cast<const void*>(noLeft),
        [=] { noLeft(kOffsets5, A(), kS, 32); });
    auto savedLeft = g_SaoEdgeHorSavedLeftFunction[e];
    add("sao_edge_hor_saved_left " + w, reinterpret_cast<const void*>(savedLeft),
        [=] { savedLeft(kOffsets5, A(), kS, 32, g_b); });
    auto ver = g_SaoEdgeVerFunction[e];
    add("sao_edge_ver " + w, reinterpret_cast<const void*>(ver),
        [=] { ver(kOffsets5, A(), kS, 32, g_b, true); });
  }
  for (int dir = 0; dir < 2; ++dir) {
    const char* d = dir ? " hor" : " ver";
    auto luma = g_DeblockLumaFunction[dir];
    add(std::string("deblock_luma") + d, reinterpret_cast<const void*>(luma),
        [=] { luma(g_edge + 16 * 32 + 16, 32, 40, 4, 3); });
    auto chroma = g_DeblockChromaFunction[dir];
    add(std::string("deblock_chroma") + d, reinterpret_cast<const void*>(chroma),
        [=] { chroma(g_edge + 16 * 32 + 16, 32, 4, 3); });
  }
  for (int comp = 0; comp < 2; ++comp) {
    auto stat = g_SaoStatFunction[comp];
    add(comp ? "sao_stat chroma" : "sao_stat luma", reinterpret_cast<const void*>(stat), [=] {
      SaoStats st;
      stat(B(), kS, A(), kS, 1, comp ? 30 : 60, 1, comp ? 29 : 61, &st);
      Sink(static_cast<uint64_t>(st.band[3]));
    });
  }
  for (int s = 0; s < 4; ++s)
    for (int mode : {0, 1, 2, 6, 10, 14, 18, 22, 26, 30, 34})
      for (int set = 0; set < 2; ++set) {
        auto f = (set ? g_IntraPredFunction2 : g_IntraPredFunction)[s][mode];
        add(std::string(set ? "intra_chroma " : "intra_luma ") + std::to_string(4 << s) + " mode " +
                std::to_string(mode),
            reinterpret_cast<const void*>(f),
            [=] { f(g_out, 64, g_a + 256, mode, s + 2, set == 0); });
      }
  return v;
}

}  // namespace

// An optional argument keeps only the kernels whose name contains it.
int main(int argc, char** argv) {
  bench_print_load("before");
  const char* filter = argc > 1 ? argv[1] : nullptr;
  for (size_t i = 0; i < sizeof(g_a); ++i) {
    g_a[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    g_b[i] = static_cast<uint8_t>(i * 40503u >> 7);
  }
  for (int i = 0; i < 32 * 32; ++i)
    g_edge[i] = static_cast<uint8_t>(100 + ((i % 32) >= 16 ? 6 : 0) + ((i / 32) >= 16 ? 6 : 0) +
                                     (i * 7 % 3));
  for (int i = 0; i < 96 * 96; ++i) {
    g_s0[i] = static_cast<int16_t>((i * 37) % 511 - 255);
    g_s1[i] = static_cast<int16_t>((i * 53) % 511 - 255);
  }
  InitEncoderKernels();
  const CpuFeatures active = ActiveCpuFeatures();
  CpuFeatures none;
  FillKernelTablesForLevel(none);
  auto portable = Calls();
  FillKernelTablesForLevel(active);
  auto vec = Calls();
  static const char* kLevels[] = {"none", "sse2", "ssse3", "sse41"};
  std::printf("# level %s: kernel, portable ns/call, vector ns/call, speed-up\n",
              kLevels[static_cast<int>(CpuLevelOf(active))]);
  int slower = 0;
  for (size_t i = 0; i < vec.size(); ++i) {
    if (vec[i].second.first == portable[i].second.first)
      continue;
    if (filter && vec[i].first.find(filter) == std::string::npos)
      continue;
    // Portable forms run with the portable tables (a form may call another slot, as the
    // zero-block test calls the transform). The two forms alternate and the best batch of each
    // counts, so load from other processes hits both alike.
    FillKernelTablesForLevel(none);
    const long pIters = BatchFor(portable[i].second.second);
    FillKernelTablesForLevel(active);
    const long vIters = BatchFor(vec[i].second.second);
    double p = 1e300, v = 1e300;
    for (int round = 0; round < 5; ++round) {
      FillKernelTablesForLevel(none);
      p = std::min(p, NsPerCall(portable[i].second.second, pIters));
      FillKernelTablesForLevel(active);
      v = std::min(v, NsPerCall(vec[i].second.second, vIters));
    }
    std::printf("%-28s %10.1f %10.1f %6.2fx\n", vec[i].first.c_str(), p, v, p / v);
    slower += v > p;
  }
  std::printf("# vector forms slower than portable: %d\n", slower);
  bench_print_load("after");
  return 0;
}
