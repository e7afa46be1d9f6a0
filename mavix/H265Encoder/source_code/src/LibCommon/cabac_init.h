// The CABAC initial-state table: per slice type (B, P, I) and slice QP 0..51, the 196 context
// states of the context store in its slot order.
#pragma once

#include <cstdint>

namespace h265_codec {

constexpr int kCabacContexts = 196;
constexpr int kCabacContextsI = 178;

// Indexed by the standard's slice_type: 0 B (never filled), 1 P, 2 I.
extern uint8_t g_CabacInitTable[3][52][kCabacContexts];

// The initValues the table is built from, in slot order.
extern const uint8_t g_CabacInitValuesI[kCabacContextsI];
extern const uint8_t g_CabacInitValuesP[kCabacContexts];

// Fills g_CabacInitTable once per process; later calls return at once.
void BuildCabacInitTable();

}  // namespace h265_codec
