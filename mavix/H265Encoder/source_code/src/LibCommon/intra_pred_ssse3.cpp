// SSSE3 forms of the intra prediction kernels.
#include <tmmintrin.h>

#include <cstring>

#include "intra_pred.h"
#include "kernels_internal.h"

namespace h265_codec {

void InstallIntraSsse3() {
  std::memcpy(g_IntraPredFunction2, g_IntraPredFunction, sizeof(g_IntraPredFunction));
}

}  // namespace h265_codec
