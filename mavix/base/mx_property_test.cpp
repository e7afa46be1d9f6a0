#include "base/mx_property.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/mx_variant.h"

namespace {

struct Watcher {
  int32_t result = 0;
  std::vector<int32_t> seen_values;  // the property's int32 while the handler runs
  std::vector<int32_t> seen_ids;
};

int32_t watch_slot(void* context, void* data) {
  auto* w = static_cast<Watcher*>(context);
  auto* p = static_cast<mx_property*>(data);
  mx_variant_s* v = mx_property_peek(p);
  w->seen_values.push_back(mx_variant_get_int32(v));
  mx_variant_release(v);
  w->seen_ids.push_back(mx_property_trans_id(p));
  return w->result;
}

int32_t value_of(mx_property* p) {
  mx_variant_s* v = mx_property_peek(p);
  int32_t x = mx_variant_get_int32(v);
  mx_variant_release(v);
  return x;
}

int32_t write_int(mx_property* p, int32_t x) {
  mx_variant_s* v = mx_variant_new_int32(x);
  int32_t rc = mx_property_write(p, v);
  mx_variant_release(v);
  return rc;
}

TEST(MxProperty, SynchronousWriteVetoAndAccept) {
  mx_property* p = mx_property_new("volume", MX_PROPERTY_READABLE | MX_PROPERTY_ASYNC);
  EXPECT_TRUE(mx_property_is_readable(p));
  EXPECT_FALSE(mx_property_is_writable(p));
  EXPECT_FALSE(p->flags & MX_PROPERTY_ASYNC);  // only bits 0 and 1 are taken
  EXPECT_EQ('i', mx_variant_type(p->value));
  EXPECT_EQ(0, write_int(p, 3));  // nobody watching: accepted
  EXPECT_EQ(3, value_of(p));

  Watcher w;
  w.result = 7;
  ASSERT_EQ(0, mx_property_watch(p, watch_slot, &w));
  EXPECT_EQ(0, mx_property_watch(p, nullptr, &w));
  EXPECT_EQ(7, write_int(p, 9));
  EXPECT_EQ(std::vector<int32_t>{9}, w.seen_values);  // the handler saw the proposed value
  EXPECT_EQ(3, value_of(p));                          // vetoed: old value kept

  w.result = 0;
  mx_variant_s* proposed = mx_variant_new_int32(11);
  EXPECT_EQ(0, mx_property_write(p, proposed));
  mx_variant_set_int32(proposed, 12);  // the property keeps its own copy
  mx_variant_release(proposed);
  EXPECT_EQ(11, value_of(p));
  mx_property_unwatch(p, watch_slot, &w);
  EXPECT_EQ(0, write_int(p, 1));
  EXPECT_EQ(2u, w.seen_values.size());
  mx_property_free(p);
}

struct ReadHook {
  int calls = 0;
};

int32_t read_slot(void* context, void* data) {
  ++static_cast<ReadHook*>(context)->calls;
  // A read hook may refresh the value before it is returned.
  mx_property_set_int32(static_cast<mx_property*>(data), 42);
  return 0;
}

TEST(MxProperty, OwnerSettersAndReadHook) {
  mx_property* p = mx_property_new("state", MX_PROPERTY_READABLE);
  Watcher w;
  w.result = 5;
  mx_property_watch(p, watch_slot, &w);
  EXPECT_EQ(5, mx_property_set_int32(p, 4));  // owner update: result is no veto
  EXPECT_EQ(4, value_of(p));
  mx_property_set_str(p, "text");
  EXPECT_STREQ("text", mx_property_get_str(p));
  mx_property_set_bool(p, true);
  EXPECT_TRUE(mx_property_get_bool(p));
  mx_property_set_uint32(p, 0xfffffff0u);
  EXPECT_EQ(0xfffffff0u, mx_property_get_uint32(p));
  EXPECT_EQ(4u, w.seen_values.size());
  mx_variant_s* v = mx_variant_new_str("kept");
  EXPECT_EQ(5, mx_property_set_value(p, v));
  mx_variant_release(v);
  EXPECT_STREQ("kept", mx_property_get_str(p));  // the property holds its own reference

  ReadHook hook;
  mx_property_unwatch(p, watch_slot, &w);
  EXPECT_EQ(nullptr, p->read);
  mx_property_on_read(p, read_slot, &hook);
  EXPECT_EQ(42, mx_property_get_int32(p));
  mx_variant_s* got = mx_property_get_value(p);
  EXPECT_EQ(42, mx_variant_get_int32(got));
  mx_variant_release(got);
  EXPECT_EQ(2, hook.calls);
  EXPECT_EQ(42, value_of(p));  // peek does not run the hook
  EXPECT_EQ(2, hook.calls);
  mx_property_free(p);
}

struct ErrorLog {
  std::vector<std::string> entries;
};

int32_t error_slot(void* context, void* data) {
  auto* log = static_cast<ErrorLog*>(context);
  auto* d = static_cast<mx_variant_s*>(data);
  mx_variant_s* name = mx_vdict_peek(d, "name");
  mx_variant_s* msg = mx_vdict_peek(d, "err-msg");
  log->entries.push_back(std::string(mx_variant_get_str(name)) + "/" +
                         std::to_string(mx_vdict_get_int32(d, "err", -999)) + "/" +
                         mx_variant_get_str(msg));
  return 0;
}

TEST(MxPropertyAsync, TransactionsAndTheOneDeepQueue) {
  mx_property* p = mx_property_new_async("bitrate", nullptr, MX_PROPERTY_WRITABLE);
  EXPECT_EQ(-1, [&] {
    // Without an update signal a begin fails with -1 and nothing stays in flight.
    mx_signal* update = p->update;
    p->update = nullptr;
    int32_t rc = write_int(p, 1);
    p->update = update;
    return rc;
  }());
  EXPECT_EQ(nullptr, p->in_flight);
  EXPECT_EQ(0, p->awaited_id);

  Watcher w;
  ErrorLog errors;
  mx_property_watch(p, watch_slot, &w);
  mx_property_on_error(p, error_slot, &errors);
  EXPECT_EQ(0, write_int(p, 10));  // begins transaction 2 (1 went to the failed begin)
  EXPECT_EQ(std::vector<int32_t>{10}, w.seen_values);
  EXPECT_EQ(std::vector<int32_t>{2}, w.seen_ids);
  EXPECT_EQ(0, mx_property_trans_id(p));  // exposed only while the handlers run
  EXPECT_EQ(0, value_of(p));              // not applied before completion

  EXPECT_EQ(0, write_int(p, 20));
  EXPECT_EQ(0, write_int(p, 30));
  EXPECT_EQ(0, write_int(p, 40));  // only the last waits
  EXPECT_EQ(1u, w.seen_values.size());

  EXPECT_EQ(-3, mx_property_trans_complete(p, 77, 0, ""));  // never handed out
  EXPECT_EQ(0, mx_property_trans_complete(p, 2, 0, "ok"));
  EXPECT_EQ(10, value_of(p));
  EXPECT_EQ((std::vector<int32_t>{10, 40}), w.seen_values);  // the queued value began
  EXPECT_EQ((std::vector<int32_t>{2, 3}), w.seen_ids);
  EXPECT_EQ(-3, mx_property_trans_complete(p, 2, 0, ""));  // stale

  EXPECT_EQ(0, mx_property_trans_complete(p, 3, 8, "refused"));
  EXPECT_EQ(10, value_of(p));  // failed without restore: unchanged
  EXPECT_EQ(nullptr, p->in_flight);
  EXPECT_EQ(-3, mx_property_trans_complete(p, 3, 0, ""));  // nothing in flight
  EXPECT_EQ((std::vector<std::string>{"bitrate/0/ok", "bitrate/8/refused"}), errors.entries);

  // A handler refusing the begin: the write returns its result and nothing waits.
  w.result = 6;
  EXPECT_EQ(6, write_int(p, 50));
  EXPECT_EQ(nullptr, p->in_flight);
  EXPECT_EQ(0, p->awaited_id);
  EXPECT_EQ(10, value_of(p));

  // After id -1 comes 1.
  w.result = 0;
  p->last_id = -1;
  w.seen_ids.clear();
  EXPECT_EQ(0, write_int(p, 60));
  EXPECT_EQ(std::vector<int32_t>{1}, w.seen_ids);
  mx_property_free(p);  // releases the in-flight value
}

mx_variant_s* restore_to_minus_one(mx_variant_s*) {
  return mx_variant_new_int32(-1);
}

mx_variant_s* restore_nothing(mx_variant_s*) {
  return nullptr;
}

TEST(MxPropertyAsync, RollbackAppliesTheRestoreValueAndAwaitsItsOwnId) {
  mx_property* p = mx_property_new_async("mode", restore_to_minus_one, MX_PROPERTY_WRITABLE);
  Watcher w;
  ErrorLog errors;
  mx_property_watch(p, watch_slot, &w);
  mx_property_on_error(p, error_slot, &errors);
  ASSERT_EQ(0, write_int(p, 5));  // id 1
  ASSERT_EQ(0, write_int(p, 6));  // queued
  EXPECT_EQ(0, mx_property_trans_complete(p, 1, 4, "bad"));
  EXPECT_EQ(-1, value_of(p));  // the restore value at once
  EXPECT_EQ((std::vector<int32_t>{5, -1}), w.seen_values);
  EXPECT_EQ((std::vector<int32_t>{1, 2}), w.seen_ids);  // the rollback's own id
  EXPECT_TRUE(p->flags & MX_PROPERTY_ROLLING_BACK);
  EXPECT_EQ(0, write_int(p, 7));  // still only replaces the queued value
  EXPECT_EQ(-3, mx_property_trans_complete(p, 1, 0, ""));
  // Completing the rollback ends it whatever its err, without an error report, and starts 7.
  EXPECT_EQ(0, mx_property_trans_complete(p, 2, 99, "ignored"));
  EXPECT_FALSE(p->flags & MX_PROPERTY_ROLLING_BACK);
  EXPECT_EQ(-1, value_of(p));
  EXPECT_EQ((std::vector<int32_t>{5, -1, 7}), w.seen_values);
  EXPECT_EQ(3, w.seen_ids.back());
  EXPECT_EQ(std::vector<std::string>{"mode/4/bad"}, errors.entries);

  // The rollback's update refused: the old value stays and the refusal is the result.
  w.result = 0;
  EXPECT_EQ(0, mx_property_trans_complete(p, 3, 0, "ok"));
  EXPECT_EQ(7, value_of(p));
  ASSERT_EQ(0, write_int(p, 8));  // id 4
  w.result = 12;
  EXPECT_EQ(12, mx_property_trans_complete(p, 4, 1, "x"));
  EXPECT_EQ(7, value_of(p));
  EXPECT_FALSE(p->flags & MX_PROPERTY_ROLLING_BACK);
  EXPECT_EQ(nullptr, p->in_flight);
  EXPECT_EQ(0, p->awaited_id);
  mx_property_free(p);

  // A restore function that returns null leaves the value as it was.
  mx_property* q = mx_property_new_async("q", restore_nothing, 0);
  ASSERT_EQ(0, write_int(q, 5));
  EXPECT_EQ(0, mx_property_trans_complete(q, 1, 3, ""));
  EXPECT_EQ(0, value_of(q));
  EXPECT_EQ(nullptr, q->in_flight);
  mx_property_free(q);
}

}  // namespace
