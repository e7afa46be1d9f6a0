// Per-frame cost of the video FEC on one core: Reed-Solomon parity of a 1080p key frame's
// group and the recovery of 20 lost data packages, beside a plain XOR of the same bytes (the
// single-parity code) in the same run.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "plugins/video_coding/mx_rs_fec.h"

namespace {

constexpr int kN = 100, kM = 20, kL = 1100;

template <typename F>
double per_call_us(F&& f) {
  using clock = std::chrono::steady_clock;
  for (int i = 0; i < 20; ++i)
    f();  // warm
  long calls = 0;
  auto start = clock::now();
  auto until = start + std::chrono::milliseconds(700);
  while (clock::now() < until) {
    for (int i = 0; i < 10; ++i)
      f();
    calls += 10;
  }
  double us = std::chrono::duration<double, std::micro>(clock::now() - start).count();
  return us / static_cast<double>(calls);
}

}  // namespace

int main() {
  std::mt19937 rng(1);
  std::vector<std::vector<uint8_t>> data(kN, std::vector<uint8_t>(kL));
  std::vector<std::vector<uint8_t>> parity(kM, std::vector<uint8_t>(kL));
  for (auto& d : data)
    for (auto& b : d)
      b = static_cast<uint8_t>(rng());
  std::vector<uint8_t*> dp, pp;
  for (auto& d : data)
    dp.push_back(d.data());
  for (auto& p : parity)
    pp.push_back(p.data());
  RSFEC* coder = mx_rs_fec_new();
  if (!coder || !SetNM(coder, kN, kM))
    return 1;

  double encode = per_call_us([&] { EncodeFEC(coder, kL, dp.data(), pp.data()); });

  // The reference: one XOR parity over the same bytes.
  std::vector<uint8_t> x(kL);
  double xor_one = per_call_us([&] {
    memset(x.data(), 0, kL);
    for (int k = 0; k < kN; ++k)
      mx_rs_fec_mul_add(x.data(), dp[static_cast<size_t>(k)], 1, kL);
  });

  // 20 data packages lost (every fifth), all parity packages received.
  std::vector<int32_t> rx, par;
  for (int k = 0; k < kN; ++k)
    if (k % 5 != 2)
      rx.push_back(k);
  for (int j = 0; j < kM; ++j)
    par.push_back(j);
  auto orig = data;
  bool ok = true;
  double recover = per_call_us([&] {
    ok = RecoveryFEC(coder, static_cast<int32_t>(rx.size()), rx.data(), kM, par.data(), kL,
                     dp.data(), pp.data()) &&
         ok;
  });
  ok = ok && data == orig;
  mx_rs_fec_free(coder);

  printf("fec_rs_encode_us_per_frame %.1f (N %d, M %d, L %d; target < 2000)\n", encode, kN, kM, kL);
  printf("fec_rs_recover20_us_per_frame %.1f (target < 3000)\n", recover);
  printf("fec_xor_one_parity_us_per_frame %.1f (reference: the same bytes XORed once)\n", xor_one);
  printf("fec_rs_encode_vs_xor %.1f\n", encode / xor_one);
  printf("fec_recovery_exact %s\n", ok ? "yes" : "NO");
  const char* kernel = "?";
  mx_rs_fec_kernel(mx_rs_fec_kernel_count() - 1, &kernel);
  printf("fec_kernel %s\n", kernel);
  return ok ? 0 : 1;
}
