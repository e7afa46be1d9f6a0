// The kernel tables and the order in which they are filled.
#include "kernel_tables.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kernels_internal.h"

namespace h265_codec {

QuantFunc g_QuantFunction[4];
SadFunc g_SadFunction[5];
SadFunc g_EstimateFunction[5];
SadCrossFunc g_SadCrossFunction[5];
SseFunc g_SseFunction[5];
ZeroBlockFunc g_ZeroBlockFunction[5];
IntraPredFunc g_IntraPredFunction[4][kIntraModes];
IntraPredFunc g_IntraPredFunction2[4][kIntraModes];
FwdTransformFunc g_FwdTransformFunction[5];
InvTransformFunc g_InvTransformFunction[5];
ResidualFunc g_ResidualFunction[5];
CopyRowsFunc g_CopyRowsFunction[7];
CopyBlockFunc g_CopyBlockFunction[5];
CopyCoefFunc g_CopyCoefFunction[5];
CopyPelFunc g_CopyPelFunction[5];
InterpFunc g_InterpFunction[kInterpCount];
PelToShortFunc g_PelToShortFunction[6];
AddAvgFunc g_AddAvgFunction[6];
DeQuantFunc g_DeQuantFunction[4];

namespace {
CpuFeatures g_activeFeatures;
std::once_flag g_initOnce;
}  // namespace

int SetupKernelTables(const CpuFeatures& f) {
  // Intra: the chroma set starts as a copy of the luma set; under SSSE3 both get their own
  // vector forms (InstallIntraSsse3 re-takes the copy and replaces the chroma entries).
  InstallIntraPortable();
  std::memcpy(g_IntraPredFunction2, g_IntraPredFunction, sizeof(g_IntraPredFunction));
  if (f.ssse3)
    InstallIntraSsse3();

  InstallTransformPortable();
  if (f.sse2)
    InstallTransformSse2();
  if (f.ssse3)
    InstallTransformSsse3();

  InstallInterpPortable();
  if (f.ssse3)
    InstallInterpSsse3();

  InstallPelShortPortable();
  InstallCopyResidualPortable();
  if (f.sse2) {
    InstallPelShortSse2();
    InstallCopyResidualSse2();
  }

  InstallDeQuantPortable();
  if (f.ssse3)
    InstallDeQuantSsse3();

  InstallDeblockPortable();
  if (f.sse2)
    InstallDeblockSse2();

  // SAO: the two flags act independently.
  InstallSaoPortable();
  if (f.ssse3)
    InstallSaoSsse3();
  if (f.sse41)
    InstallSaoSse41();
  return 0;
}

// The tables whose kernels were written only in vector forms get portable forms first, so that
// no slot is ever empty (an empty slot would be a call through a null pointer).
static void FillVectorOnlyTables(const CpuFeatures& f) {
  InstallDistortionPortable();
  InstallQuantPortable();
  InstallZeroBlockPortable();
  InstallSaoStatPortable();
  if (f.sse2)
    InstallSadSse2();
  if (f.ssse3) {
    InstallSseSsse3();
    InstallQuantSsse3();
  }
  if (f.ssse3)
    InstallZeroBlockSsse3();
  if (f.sse41)
    InstallSaoStatSse41();
}

static void FillAll(const CpuFeatures& f) {
  SetupKernelTables(f);
  FillVectorOnlyTables(f);
}

int InitEncoderKernels() {
  std::call_once(g_initOnce, [] {
    CpuFeatures f;
    DetectCpuFeatures(&f);
    const char* cap = std::getenv("H265ENC_CPU");
    if (cap && *cap) {
      CpuLevel level;
      if (ParseCpuLevel(cap, &level))
        CapCpuFeatures(&f, level);
      else
        std::fprintf(stderr, "H265ENC_CPU: unknown level '%s' ignored\n", cap);
    }
    g_activeFeatures = f;
    FillAll(f);
  });
  return 0;
}

const CpuFeatures& ActiveCpuFeatures() {
  return g_activeFeatures;
}

// For tests and benchmarks that compare the forms of one level with another in one process.
void FillKernelTablesForLevel(const CpuFeatures& f) {
  FillAll(f);
}

}  // namespace h265_codec
