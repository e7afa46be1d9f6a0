// The process-wide sequence counter of the account and report requests. It starts below 2^20
// at a value that differs between runs (the low bits of its own address) and is taken with an
// atomic post-increment, since requests are built on several loopers at once.
#pragma once

#include <atomic>
#include <cstdint>

namespace lumora::message {

extern std::atomic<uint32_t> g_account_msg_seq;

// The current value, then the counter moves on by one.
uint32_t NextAccountSeq();

}  // namespace lumora::message
