#include "net/mx_dispatcher.h"

#include <map>
#include <vector>

#include "base/mx_call.h"
#include "core/mx_test_support.h"
#include "net/mx_msg.h"

namespace mx_dispatcher_test {

// Timers on a clock the test moves by hand.
struct DrivenTimers {
  static int64_t now_us;
  static int32_t next_id;
  static std::map<int32_t, std::pair<int64_t, mx_call*>> armed;
  static int32_t add(mx_call* call, int64_t delay_us) {
    armed[++next_id] = {now_us + delay_us, call};
    return next_id;
  }
  static int32_t cancel(int32_t id) {
    armed.erase(id);
    return 0;
  }
  static void advance_ms(int64_t ms) {
    int64_t until = now_us + ms * 1000;
    for (;;) {
      auto due = armed.end();
      for (auto it = armed.begin(); it != armed.end(); ++it) {
        if (it->second.first <= until &&
            (due == armed.end() || it->second.first < due->second.first))
          due = it;
      }
      if (due == armed.end())
        break;
      now_us = due->second.first;
      mx_call* call = due->second.second;
      armed.erase(due);
      mx_call_run(1, call);
    }
    now_us = until;
  }
};
int64_t DrivenTimers::now_us = 0;
int32_t DrivenTimers::next_id = 0;
std::map<int32_t, std::pair<int64_t, mx_call*>> DrivenTimers::armed;
const mx_net_timers kDriven = {DrivenTimers::add, DrivenTimers::cancel, nullptr};

struct Sent {
  int64_t at_ms;
  uint32_t id;
  uint32_t seq;
};

struct Harness {
  std::vector<Sent> sent;
  int32_t send_result = -100;
  std::vector<std::pair<int64_t, int32_t>> timeouts;  // time, status
  std::vector<uint32_t> handled;
  std::vector<uint32_t> forwarded;
  std::vector<uint32_t> auto_replied;
  mx_msg* handled_request = nullptr;
};

int32_t record_send(void* ctx, mx_msg* m) {
  auto* h = static_cast<Harness*>(ctx);
  h->sent.push_back({DrivenTimers::now_us / 1000, m->id, m->seq});
  return h->send_result;
}

int32_t on_response(void* ctx, mx_msg* m) {
  auto* h = static_cast<Harness*>(ctx);
  if (m->status == -107 || m->status < 0)
    h->timeouts.push_back({DrivenTimers::now_us / 1000, m->status});
  else
    h->handled.push_back(m->id);
  h->handled_request = m->request;
  return 7;
}

int32_t on_forward(void* ctx, mx_msg* m) {
  static_cast<Harness*>(ctx)->forwarded.push_back(m->id);
  return 5;
}

int32_t on_auto_reply(void* ctx, mx_msg* m) {
  static_cast<Harness*>(ctx)->auto_replied.push_back(m->id);
  return 0;
}

constexpr uint16_t kFamily = 7;
constexpr uint32_t kReq = 1001, kRsp = 1002, kPush = 1003, kPushRsp = 1004;

class DispatcherTest : public mx_test::CoreTest {
 protected:
  void SetUp() override {
    mx_test::CoreTest::SetUp();
    DrivenTimers::now_us = 0;
    DrivenTimers::armed.clear();
    mx_net_timers_set(&kDriven);
    static mx_msg_desc table[4] = {};
    table[0].id = kReq;
    table[0].name = "req";
    table[0].rsp_id = kRsp;
    table[1].id = kRsp;
    table[1].name = "rsp";
    table[1].handler = on_response;
    table[2].id = kPush;
    table[2].name = "push";
    table[2].rsp_id = kPushRsp;
    table[2].server_initiated = 1;
    table[2].handler = on_response;
    ASSERT_EQ(mx_msg_register(kFamily, 1000, 3, table), 0);
    state_ = mx_msg_seq_state_new();
    state_->counter = 100;
    ASSERT_EQ(mx_msg_set_family_state(kFamily, state_), 0);
    d_ = mx_msg_dispatcher_new(&h_, &h_);
    d_->send = record_send;
    d_->forward = on_forward;
    d_->auto_reply = on_auto_reply;
    live_ = mx_msg_live_count();
  }
  void TearDown() override {
    mx_msg_dispatcher_free(d_);
    EXPECT_EQ(mx_msg_live_count(), live_) << "a reference was kept or lost";
    EXPECT_TRUE(DrivenTimers::armed.empty());
    mx_net_timers_set(nullptr);
    mx_msg_seq_state_free(state_);
    mx_test::CoreTest::TearDown();
  }
  mx_msg* request(uint32_t flags, uint16_t sub = 0) {
    mx_msg* m = mx_msg_new(0);
    m->family = kFamily;
    m->id = kReq;
    m->rsp_id = kRsp;
    m->sub = sub;
    m->rsp_sub = sub;
    m->name = "req";
    m->flags |= flags | MX_MSG_ENCODED;
    return m;
  }
  mx_msg* response_to(const mx_msg* req) {
    mx_msg* m = mx_msg_new(0);
    m->family = kFamily;
    m->id = kRsp;
    m->sub = req->rsp_sub;
    m->seq = req->seq;
    return m;
  }
  Harness h_;
  mx_msg_dispatcher* d_ = nullptr;
  mx_msg_seq_state* state_ = nullptr;
  int64_t live_ = 0;
};

TEST_F(DispatcherTest, AnUnansweredRequestIsSentElevenTimesThenTimesOut) {
  mx_test::LogCapture log;
  mx_msg* m = request(mx_msg_retry_flags(10, 1));
  ASSERT_EQ(mx_msg_dispatcher_send(d_, m), 0);
  mx_msg_unref(m);
  EXPECT_EQ(h_.sent.size(), 1u);
  EXPECT_EQ(h_.sent[0].seq, 101u);
  DrivenTimers::advance_ms(10'500);
  ASSERT_EQ(h_.sent.size(), 11u);
  for (size_t i = 0; i < h_.sent.size(); ++i) {
    EXPECT_EQ(h_.sent[i].at_ms, static_cast<int64_t>(i) * 1000);
    EXPECT_EQ(h_.sent[i].seq, 101u);  // a resend keeps its sequence number
  }
  EXPECT_TRUE(h_.timeouts.empty());
  DrivenTimers::advance_ms(500);
  ASSERT_EQ(h_.timeouts.size(), 1u);
  EXPECT_EQ(h_.timeouts[0], std::make_pair(int64_t{11'000}, int32_t{-107}));
  EXPECT_EQ(mx_msg_dispatcher_pending_count(d_), 0u);
  EXPECT_TRUE(log.contains("send msg req 7:1001 timedout!"));
}

TEST_F(DispatcherTest, AResendThatFailsEndsTheRequestWithThatError) {
  mx_msg* m = request(mx_msg_retry_flags(3, 2));
  ASSERT_EQ(mx_msg_dispatcher_send(d_, m), 0);
  mx_msg_unref(m);
  h_.send_result = -9;
  DrivenTimers::advance_ms(2000);
  EXPECT_EQ(h_.sent.size(), 2u);
  ASSERT_EQ(h_.timeouts.size(), 1u);
  EXPECT_EQ(h_.timeouts[0].second, -9);
}

TEST_F(DispatcherTest, AResponseEndsTheRequestAndCarriesItToTheHandler) {
  mx_msg* m = request(mx_msg_retry_flags(2, 1));
  ASSERT_EQ(mx_msg_dispatcher_send(d_, m), 0);
  mx_msg* rsp = response_to(m);
  EXPECT_EQ(mx_msg_dispatcher_receive(d_, rsp), 7);
  EXPECT_EQ(h_.handled_request, m);
  EXPECT_EQ(rsp->request, nullptr);  // released after the handler
  EXPECT_EQ(mx_msg_dispatcher_pending_count(d_), 0u);
  EXPECT_TRUE(DrivenTimers::armed.empty());
  // The same response again: within the window it is a duplicate; a fresh seq finds no request.
  EXPECT_EQ(mx_msg_dispatcher_receive(d_, rsp), 0);
  rsp->seq += 1;
  EXPECT_EQ(mx_msg_dispatcher_receive(d_, rsp), 0);
  EXPECT_EQ(h_.handled.size(), 1u);
  mx_msg_unref(rsp);
  mx_msg_unref(m);
}

TEST_F(DispatcherTest, LatestOnlyRequestsParkTheNewestUntilTheFirstIsDone) {
  mx_test::LogCapture log;
  mx_msg* first = request(MX_MSG_LATEST_ONLY | mx_msg_retry_flags(0, 1), 4);
  mx_msg* second = request(MX_MSG_LATEST_ONLY, 4);
  mx_msg* third = request(MX_MSG_LATEST_ONLY, 4);
  mx_msg* other_sub = request(MX_MSG_LATEST_ONLY, 5);
  ASSERT_EQ(mx_msg_dispatcher_send(d_, first), 0);
  ASSERT_EQ(mx_msg_dispatcher_send(d_, second), 0);
  ASSERT_EQ(mx_msg_dispatcher_send(d_, third), 0);
  ASSERT_EQ(mx_msg_dispatcher_send(d_, other_sub), 0);
  ASSERT_EQ(h_.sent.size(), 2u);  // the first, and the one of another sub
  EXPECT_TRUE(log.contains("=====>[MSG_DUP]ignore duplicated msg"));
  // The first times out (no retransmissions left): the parked third goes out, the second never.
  DrivenTimers::advance_ms(1000);
  ASSERT_EQ(h_.sent.size(), 3u);
  EXPECT_EQ(h_.sent[2].seq, third->seq);
  EXPECT_EQ(second->seq, 0u);
  // Answering the third sends nothing more.
  mx_msg* rsp = response_to(third);
  EXPECT_EQ(mx_msg_dispatcher_receive(d_, rsp), 7);
  EXPECT_EQ(h_.sent.size(), 3u);
  for (mx_msg* m : {first, second, third, other_sub, rsp})
    mx_msg_unref(m);
}

TEST_F(DispatcherTest, ReceivedMessagesAreRoutedByKindAndFlags) {
  mx_msg* push = mx_msg_new(0);
  push->family = kFamily;
  push->id = kPush;
  push->rsp_id = kPushRsp;
  push->seq = 9;
  push->flags |= MX_MSG_SERVER;
  EXPECT_EQ(mx_msg_dispatcher_receive(d_, push), 7);
  EXPECT_EQ(h_.auto_replied, std::vector<uint32_t>{kPush});
  EXPECT_EQ(mx_msg_dispatcher_receive(d_, push), 0);  // duplicate key within the window
  push->flags |= MX_MSG_NO_WINDOW;
  EXPECT_EQ(mx_msg_dispatcher_receive(d_, push), 7);

  push->id = 1500;  // no descriptor
  push->rsp_id = 0;
  EXPECT_EQ(mx_msg_dispatcher_receive(d_, push), -2);
  d_->flags |= MX_DISPATCHER_FORWARD;
  EXPECT_EQ(mx_msg_dispatcher_receive(d_, push), 5);
  EXPECT_EQ(h_.forwarded, std::vector<uint32_t>{1500});

  push->flags |= MX_MSG_RAW;
  EXPECT_EQ(mx_msg_dispatcher_receive(d_, push), -3);
  EXPECT_EQ(mx_msg_dispatcher_send(d_, push), -3);
  EXPECT_EQ(mx_msg_dispatcher_receive(d_, nullptr), -3);
  mx_msg_unref(push);
}

TEST_F(DispatcherTest, SendFailuresKeepNothingAndKeepSeqIsHonoured) {
  h_.send_result = -5;
  mx_msg* m = request(mx_msg_retry_flags(3, 1));
  EXPECT_EQ(mx_msg_dispatcher_send(d_, m), -5);
  EXPECT_EQ(mx_msg_dispatcher_pending_count(d_), 0u);
  EXPECT_TRUE(DrivenTimers::armed.empty());
  mx_msg_unref(m);

  h_.send_result = 0;
  m = request(MX_MSG_KEEP_SEQ);
  m->rsp_id = 0;
  EXPECT_EQ(mx_msg_dispatcher_send(d_, m), 0);
  EXPECT_EQ(m->seq, 0u);
  EXPECT_EQ(mx_msg_dispatcher_pending_count(d_), 0u);  // no response expected
  mx_msg_unref(m);

  // Timed-out requests are not reported when the dispatcher is told so.
  d_->flags |= MX_DISPATCHER_NO_TIMEOUT_REPORT;
  m = request(mx_msg_retry_flags(0, 1));
  EXPECT_EQ(mx_msg_dispatcher_send(d_, m), 0);
  DrivenTimers::advance_ms(1000);
  EXPECT_TRUE(h_.timeouts.empty());
  EXPECT_EQ(mx_msg_dispatcher_pending_count(d_), 0u);
  mx_msg_unref(m);
}

int32_t count_slot(void* ctx, void*) {
  ++*static_cast<int*>(ctx);
  return 0;
}

TEST_F(DispatcherTest, DispTableEmitsByIdWithinItsFamily) {
  mx_msg_disp_table* t = mx_msg_disp_table_new(kFamily);
  int hits = 0;
  EXPECT_TRUE(mx_msg_disp_connect(t, 42, count_slot, &hits));
  EXPECT_FALSE(mx_msg_disp_connect(t, 10048, count_slot, &hits));
  mx_msg* m = mx_msg_new(0);
  m->family = kFamily;
  m->id = 42;
  mx_msg_disp_emit(t, m);
  m->family = kFamily + 1;
  EXPECT_EQ(mx_msg_disp_emit(t, m), -2);
  m->family = kFamily;
  mx_msg_disp_disconnect(t, 42, count_slot, &hits);
  mx_msg_disp_emit(t, m);
  EXPECT_EQ(hits, 1);
  mx_msg_unref(m);
  mx_msg_disp_table_free(t);
}

}  // namespace mx_dispatcher_test
