// The rate-distortion lambdas: sqrt-lambda and lambda by QP for intra pictures and for each
// temporal layer, built once at open.
#pragma once

#include <cstdint>

namespace h265_codec {

// sqrt-lambda and lambda tables, 52 entries each, for intra pictures and each temporal layer.
struct LambdaTable {
  uint16_t intraSqrt[52], intraLambda[52];
  uint16_t layerSqrt[4][52], layerLambda[4][52];
};
void BuildLambdaTable(int presetCode, int gop, int layers, LambdaTable* t);

}  // namespace h265_codec
