#include "mvc/lumora_error_code.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

// Every row and range edge of both result-code tables: code, UIErrorCode, PaasErrorCode.
TEST(LumoraErrorCodeTest, ResultCodesMapByTheFirstMatchingRow) {
  const struct {
    int32_t code, ui, paas;
  } rows[] = {
      {0, 0, 0},          {-5, -5, -5},       {1, 1, 1},         {999, 999, 999},  {1000, 7, 1},
      {1999, 7, 1},       {2000, 999, 999},   {4000, 999, 999},  {3000, 999, 999}, {4001, 9, 2},
      {5000, 9, 2},       {5001, 999, 999},   {5999, 999, 999},  {6000, 7, 1},     {7999, 7, 1},
      {8000, 999, 999},   {20999, 999, 999},  {21000, 9, 2},     {21003, 9, 2},    {21008, 15, 102},
      {21009, 9, 2},      {21011, 9, 2},      {21012, 9, 101},   {21017, 9, 101},  {21018, 9, 2},
      {23000, 9, 2},      {23001, 999, 999},  {69999, 999, 999}, {70000, 10, 3},   {71005, 7, 1},
      {71006, 7, 1},      {71007, 10, 3},     {71010, 10, 3},    {71011, 16, 3},   {71012, 12, 3},
      {71013, 18, 3},     {71014, 18, 3},     {71015, 19, 3},    {80018, 3, 3},    {90000, 10, 3},
      {90001, 999, 999},  {92000, 999, 999},  {92001, 9, 2},     {92006, 2, 152},  {92011, 2, 151},
      {92024, 2, 151},    {92039, 2, 151},    {92019, 13, 153},  {92020, 9, 2},    {100000, 9, 2},
      {100001, 999, 999}, {150000, 999, 999}, {340011, 14, 999},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(UIErrorFromResult(r.code), r.ui) << r.code;
    EXPECT_EQ(PaasErrorFromResult(r.code), r.paas) << r.code;
  }
}

TEST(LumoraErrorCodeTest, ExitReasonsMapToTheirErrorOrToNone) {
  const struct {
    int32_t reason, ui;
  } rows[] = {{80009, 8}, {80017, 4}, {80018, 3}, {80021, 5}, {80023, 8}, {80025, 8},
              {80024, 6}, {80031, 6}, {80052, 8}, {0, 0},     {80019, 0}, {80020, 0},
              {80022, 0}, {80026, 0}, {80030, 0}, {71007, 0}, {-1, 0}};
  for (const auto& r : rows)
    EXPECT_EQ(UIErrorFromExitReason(r.reason), r.ui) << r.reason;
}

}  // namespace
}  // namespace lumora
