#include "lambda_table.h"

#include <algorithm>
#include <cmath>

namespace h265_codec {

void BuildLambdaTable(int presetCode, int gop, int layers, LambdaTable* t) {
  auto store = [](double e, uint16_t* sq, uint16_t* la, int qp) {
    la[qp] = static_cast<uint16_t>(std::max(1.0, std::floor(e + 0.5)));
    sq[qp] = static_cast<uint16_t>(std::max(1.0, std::floor(std::sqrt(e) + 0.5)));
  };
  const double factor = 0.57 * (1 - std::clamp(0.05 * (gop - 1), 0.0, 0.5));
  for (int qp = 0; qp < 52; ++qp)
    store(factor * std::pow(2.0, (qp - 12) / 3.0), t->intraSqrt, t->intraLambda, qp);
  static const double kFactors[4][4] = {{0.4624, 0, 0, 0},
                                        {0.578, 0.4624, 0, 0},
                                        {0.578, 0.4624, 0.4624, 0},
                                        {0.442, 0.3536, 0.3536, 0.68}};
  layers = std::clamp(layers, 1, 4);
  static const uint16_t kFixedLambda[52] = {
      1,   1,   1,   1,   1,   1,    1,    1,    1,    1,    1,    1,    1,
      1,   1,   1,   2,   2,   3,    4,    4,    6,    7,    9,    11,   14,
      18,  22,  28,  36,  45,  57,   71,   90,   113,  142,  179,  226,  284,
      358, 451, 569, 717, 903, 1138, 1434, 1806, 2276, 2867, 3612, 4551, 5734};
  for (int k = 0; k < 4; ++k) {
    for (int qp = 0; qp < 52; ++qp) {
      if (presetCode == 0 || presetCode == 1) {
        const double e = std::pow(2.0, (qp - 12) / 3.0);
        t->layerSqrt[k][qp] = static_cast<uint16_t>(std::max(1.0, std::floor(std::sqrt(e) + 0.5)));
        t->layerLambda[k][qp] = kFixedLambda[qp];
        continue;
      }
      const int layer = std::min(k, layers - 1);
      double e = kFactors[layers - 1][layer] * std::pow(2.0, (qp - 12) / 3.0);
      if (layer > 0)
        e *= std::clamp((qp - 12) / 6.0, 2.0, 4.0);
      e *= 0.95;
      store(e, t->layerSqrt[k], t->layerLambda[k], qp);
    }
  }
}

}  // namespace h265_codec
