#include "dkw/message/account_seq.h"

namespace lumora::message {

std::atomic<uint32_t> g_account_msg_seq{
    static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&g_account_msg_seq) & 0xFFFFFu)};

uint32_t NextAccountSeq() {
  return g_account_msg_seq.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace lumora::message
