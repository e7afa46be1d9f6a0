#include "net/mx_msg.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/mx_mem.h"
#include "base/mx_string.h"
#include "base/mx_tree.h"
#include "core/mx_test_support.h"

namespace mx_msg_test {

class MsgTest : public mx_test::CoreTest {
 protected:
  void TearDown() override {
    mx_msg_window_clock_set(nullptr);
    mx_test::CoreTest::TearDown();
  }
};

mx_msg_desc row(uint32_t id, const char* name) {
  mx_msg_desc d{};
  d.id = id;
  d.name = name;
  return d;
}

TEST_F(MsgTest, RegistryTablesStopAtIdZeroSkipOutOfRangeAndKeepTheLaterDuplicate) {
  static mx_msg_desc table[] = {row(100, "a"), row(101, "b"), row(0, "end"), row(102, "after")};
  ASSERT_EQ(mx_msg_register(3, 100, 4, table), 0);
  EXPECT_EQ(mx_msg_get_desc(3, 100), &table[0]);
  EXPECT_EQ(mx_msg_get_desc(3, 101), &table[1]);
  EXPECT_EQ(mx_msg_get_desc(3, 102), nullptr);
  EXPECT_EQ(mx_msg_family_of(101), 3);
  EXPECT_EQ(mx_msg_family_of(102), 0);

  // The first id is fixed by the first registration; rows outside 0..10047 above it are skipped.
  static mx_msg_desc more[] = {row(99, "below"), row(100 + 10047, "last"),
                               row(100 + 10048, "beyond"), row(101, "b1"), row(101, "b2")};
  ASSERT_EQ(mx_msg_register(3, 5, 5, more), 0);
  EXPECT_EQ(mx_msg_get_desc(3, 99), nullptr);
  EXPECT_EQ(mx_msg_family_of(99), 0);
  EXPECT_EQ(mx_msg_get_desc(3, 100 + 10047), &more[1]);
  EXPECT_EQ(mx_msg_get_desc(3, 100 + 10048), nullptr);
  EXPECT_STREQ(mx_msg_get_desc(3, 101)->name, "b2");

  // A later family taking the same id takes over the id-to-family mapping.
  static mx_msg_desc other[] = {row(101, "other")};
  ASSERT_EQ(mx_msg_register(4, 101, 1, other), 0);
  EXPECT_EQ(mx_msg_family_of(101), 4);

  EXPECT_EQ(mx_msg_register(0, 1, 1, table), -3);
  EXPECT_EQ(mx_msg_register(32, 1, 1, table), -3);
  EXPECT_EQ(mx_msg_get_desc(9, 100), nullptr);
}

TEST_F(MsgTest, SequenceStatesAreSharedByFamiliesAndFamiliesWithoutOneGetZero) {
  static mx_msg_desc t[] = {row(10, "x")};
  ASSERT_EQ(mx_msg_register(1, 10, 1, t), 0);
  ASSERT_EQ(mx_msg_register(2, 10, 1, t), 0);
  mx_msg* m = mx_msg_new(0);
  m->family = 1;
  EXPECT_EQ(mx_msg_seq_next(m), 0u);
  mx_msg_seq_state* stray = mx_msg_seq_state_new();
  EXPECT_EQ(mx_msg_set_family_state(5, stray), -106);
  mx_msg_seq_state_free(stray);
  EXPECT_EQ(mx_msg_set_family_state(1, nullptr), -3);
  mx_msg_seq_state* shared = mx_msg_seq_state_new();
  ASSERT_EQ(mx_msg_set_family_state(1, shared), 0);
  ASSERT_EQ(mx_msg_set_family_state(2, shared), 0);
  uint32_t first = mx_msg_seq_next(m);
  m->family = 2;
  EXPECT_EQ(mx_msg_seq_next(m), first + 1);
  EXPECT_EQ(shared->counter, first + 1);
  mx_msg_unref(m);
  // The core frees the family entries, the owner its states.
  mx_msg_seq_state_free(shared);
}

int64_t g_now_us = 0;
int64_t test_clock() {
  return g_now_us;
}

TEST_F(MsgTest, ReceivedWindowDropsDuplicatesForTenSecondsUntilASweep) {
  mx_msg_window_clock_set(test_clock);
  g_now_us = 1'000'000'000;
  mx_msg_seq_state* s = mx_msg_seq_state_new();
  mx_msg* a = mx_msg_new(0);
  a->id = 7;
  a->sub = 1;
  a->seq = 42;
  EXPECT_TRUE(mx_msg_mark_seen(s, a));
  g_now_us += 9'000'000;
  EXPECT_FALSE(mx_msg_mark_seen(s, a));

  // Each part of the key makes another entry: sub, seq and the server-initiated bit.
  mx_msg* b = mx_msg_clone(a);
  b->flags |= MX_MSG_SERVER;
  EXPECT_TRUE(mx_msg_mark_seen(s, b));
  b->sub = 2;
  b->flags &= ~MX_MSG_SERVER;
  EXPECT_TRUE(mx_msg_mark_seen(s, b));

  // 10 s after the last sweep another arrival sweeps out what came more than 10 s ago.
  g_now_us += 2'000'000;
  b->seq = 43;
  EXPECT_TRUE(mx_msg_mark_seen(s, b));
  EXPECT_FALSE(mx_msg_seen(s, a));
  EXPECT_TRUE(mx_msg_mark_seen(s, a));
  mx_msg_unref(a);
  mx_msg_unref(b);
  mx_msg_seq_state_free(s);
}

TEST_F(MsgTest, ReceivedWindowSweepsEarlyWhenItHolds4096Entries) {
  mx_msg_window_clock_set(test_clock);
  g_now_us = 50'000'000;
  mx_msg_seq_state* s = mx_msg_seq_state_new();
  mx_msg* m = mx_msg_new(0);
  m->seq = 1;
  ASSERT_TRUE(mx_msg_mark_seen(s, m));  // sweeps once at the start; the window starts at now
  g_now_us += 11'000'000;               // old, but the window's time-based sweep is not due yet
  s->last_sweep_us = g_now_us;
  for (uint32_t i = 2; i <= 4096; ++i) {
    m->seq = i;
    ASSERT_TRUE(mx_msg_mark_seen(s, m));
  }
  m->seq = 1;
  EXPECT_FALSE(mx_msg_seen(s, m));
  EXPECT_EQ(mx_tree_count(s->window), 4095u);
  mx_msg_unref(m);
  mx_msg_seq_state_free(s);
}

struct reader_case {
  const char* what;
  int avail;
  int width;
};

TEST_F(MsgTest, ReadsPastTheEndFailStoreZeroAndParkTheOffsetAtTheSize) {
  const reader_case cases[] = {{"u16 from 1", 1, 2},
                               {"u32 from 3", 3, 4},
                               {"u64 from 7", 7, 8},
                               {"i32 from 0", 0, 4},
                               {"i64 from 5", 5, 8}};
  for (const reader_case& c : cases) {
    SCOPED_TRACE(c.what);
    mx_msg* m = mx_msg_new(16);
    mx_msg_writer w;
    ASSERT_TRUE(mx_msg_writer_init(&w, mx_msg_pos(m)));
    for (int i = 0; i < c.avail; ++i)
      mx_msg_write_u8(&w, 0xAB);
    mx_msg_reader r;
    ASSERT_TRUE(mx_msg_reader_init(&r, mx_msg_pos(m)));
    uint64_t out = 0x5555;
    bool ok = true;
    switch (c.width) {
      case 2: {
        uint16_t v = 9;
        ok = mx_msg_read_u16(&r, &v);
        out = v;
        break;
      }
      case 4: {
        int32_t v = 9;
        ok = mx_msg_read_i32(&r, &v);
        out = static_cast<uint64_t>(v);
        break;
      }
      case 8: {
        int64_t v = 9;
        ok = mx_msg_read_i64(&r, &v);
        out = static_cast<uint64_t>(v);
        break;
      }
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(r.offset, static_cast<uint32_t>(c.avail));
    EXPECT_EQ(mx_msg_reader_pos(&r), -1);
    mx_msg_unref(m);
  }
}

TEST_F(MsgTest, ReaderAndWriterAreBigEndianAndMoveTheMessagePositions) {
  mx_msg* m = mx_msg_new(32);
  mx_msg_writer w;
  ASSERT_TRUE(mx_msg_writer_init(&w, mx_msg_pos(m)));
  ASSERT_TRUE(mx_msg_write_u8(&w, 0x01));
  ASSERT_TRUE(mx_msg_write_u16(&w, 0x0203));
  ASSERT_TRUE(mx_msg_write_u24(&w, 0x040506));
  ASSERT_TRUE(mx_msg_write_u32(&w, 0x0708090A));
  ASSERT_TRUE(mx_msg_write_i64(&w, -2));
  mx_string* text = mx_string_new("hi");
  ASSERT_TRUE(mx_msg_write_lbytes(&w, text));
  mx_string_free(text);
  EXPECT_FALSE(mx_msg_write_lbytes(&w, nullptr));
  EXPECT_EQ(mx_msg_len(m), 22u);
  const uint8_t want[] = {1,    2,    3,    4,    5,    6,    7,    8, 9, 10,  0xFF,
                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0, 2, 'h', 'i'};
  EXPECT_EQ(memcmp(mx_msg_data(m), want, sizeof want), 0);
  // A write that does not fit writes nothing.
  EXPECT_FALSE(mx_msg_write_bytes(&w, want, 11));
  EXPECT_EQ(mx_msg_len(m), 22u);

  mx_msg_reader r;
  ASSERT_TRUE(mx_msg_reader_init(&r, mx_msg_pos(m)));
  uint8_t a = 0;
  uint16_t b = 0;
  uint32_t c = 0, d = 0;
  int64_t e = 0;
  ASSERT_TRUE(mx_msg_read_u8(&r, &a) && mx_msg_read_u16(&r, &b) && mx_msg_read_u24(&r, &c) &&
              mx_msg_read_u32(&r, &d) && mx_msg_read_i64(&r, &e));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0x0203);
  EXPECT_EQ(c, 0x040506u);
  EXPECT_EQ(d, 0x0708090Au);
  EXPECT_EQ(e, -2);
  const uint8_t* bytes = nullptr;
  EXPECT_FALSE(mx_msg_read_bytes(&r, &bytes, -1));
  EXPECT_EQ(bytes, nullptr);
  mx_msg_unref(m);

  m = mx_msg_new(8);
  mx_msg_writer_init(&w, mx_msg_pos(m));
  mx_msg_write_u16(&w, 7);
  mx_msg_reader_init(&r, mx_msg_pos(m));
  mx_msg_reader_skip(&r, 1);
  // The 8- and 24-bit reads leave their output as it was when exhausted.
  c = 77;
  EXPECT_FALSE(mx_msg_read_u24(&r, &c));
  EXPECT_EQ(c, 77u);
  a = 5;
  EXPECT_FALSE(mx_msg_read_u8(&r, &a));
  EXPECT_EQ(a, 5);
  EXPECT_EQ(mx_msg_len(m), 1u);  // only the skip moved the message: failed reads do not
  mx_msg_unref(m);
}

struct pad_case {
  uint32_t base, length, room, unit;
  uint32_t want_pad;
};

TEST_F(MsgTest, PaddingCountsTheBaseAndStopsAtTheRoom) {
  const pad_case cases[] = {
      {2, 1, 8, 4, 1},  // (1 + 2) % 4 = 3: one byte
      {2, 1, 1, 4, 0},  // no room left
      {0, 4, 8, 4, 0},  // aligned already
      {0, 1, 3, 4, 2},  // fills up to the room
      {3, 0, 8, 8, 5},
  };
  for (const pad_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.base << "/" << c.length << "/" << c.room);
    mx_msg* m = mx_msg_new(c.base + c.room);
    mx_buffer_pos* pos = mx_msg_pos(m);
    pos->write += c.base;  // bytes before the writer was bound
    mx_msg_writer w;
    mx_msg_writer_init(&w, pos);
    ASSERT_EQ(w.base, c.base);
    for (uint32_t i = 0; i < c.length; ++i)
      mx_msg_write_u8(&w, 1);
    EXPECT_EQ(mx_msg_write_pad(&w, c.unit, 0xEE), c.want_pad);
    EXPECT_EQ(mx_msg_writer_len(&w), c.length + c.want_pad);
    EXPECT_EQ(mx_msg_len(m), c.base + c.length + c.want_pad);
    for (uint32_t i = 0; i < c.want_pad; ++i)
      EXPECT_EQ(mx_msg_data(m)[c.base + c.length + i], 0xEE);
    mx_msg_unref(m);
  }
}

int g_released = 0;
void counting_release(mx_msg* m) {
  ++g_released;
  mx_mem_free(m->body);
}

TEST_F(MsgTest, ReleaseUsesTheDescriptorOrFreesTheBodyPlainly) {
  static mx_msg_desc t[] = {row(500, "with-release")};
  t[0].release = counting_release;
  ASSERT_EQ(mx_msg_register(6, 500, 1, t), 0);
  int64_t live = mx_msg_live_count();
  mx_msg* m = mx_msg_alloc();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(mx_msg_live_count(), live + 1);
  m->family = 6;
  m->id = 500;
  m->body = mx_mem_alloc(8);
  mx_msg_ref(m);
  mx_msg_unref(m);
  EXPECT_EQ(g_released, 0);
  mx_msg_unref(m);
  EXPECT_EQ(g_released, 1);
  EXPECT_EQ(mx_msg_live_count(), live);

  // No descriptor for this id: the body goes to mx_mem_free (the leak check would see it).
  m = mx_msg_alloc();
  m->family = 6;
  m->id = 501;
  m->body = mx_mem_alloc(8);
  mx_msg_unref(m);
  EXPECT_EQ(g_released, 1);
}

TEST_F(MsgTest, ClonesKeepTheirKindCapacityKeysAndPayload) {
  mx_msg* big = mx_msg_new(3000);
  big->id = 9;
  big->seq = 3;
  big->flags |= MX_MSG_RAW | MX_MSG_URGENT | MX_MSG_ENCODED;
  big->body = mx_mem_alloc(4);
  mx_msg_writer w;
  mx_msg_writer_init(&w, mx_msg_pos(big));
  mx_msg_write_u32(&w, 0xDEADBEEF);
  mx_msg* c = mx_msg_clone(big);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->flags & MX_MSG_NO_CACHE);
  EXPECT_TRUE(c->flags & MX_MSG_RAW);
  EXPECT_TRUE(c->flags & MX_MSG_ENCODED);
  EXPECT_FALSE(c->flags & MX_MSG_URGENT);
  EXPECT_EQ(c->body, nullptr);
  EXPECT_EQ(c->id, 9u);
  EXPECT_EQ(c->seq, 3u);
  EXPECT_EQ(mx_msg_len(c), 4u);
  EXPECT_EQ(mx_msg_room(c), 3000u - 4u);
  EXPECT_EQ(memcmp(mx_msg_data(c), mx_msg_data(big), 4), 0);
  mx_msg_unref(c);
  mx_msg_unref(big);

  mx_msg* small = mx_msg_alloc();
  c = mx_msg_clone(small);
  EXPECT_FALSE(c->flags & MX_MSG_NO_CACHE);
  EXPECT_EQ(mx_msg_room(c), static_cast<uint32_t>(kMxMsgCacheRoom));
  mx_msg_unref(c);
  mx_msg_unref(small);
}

mx_buffer* chain_of(const std::vector<std::string>& parts) {
  mx_buffer* head = nullptr;
  mx_buffer** tail = &head;
  for (const std::string& p : parts) {
    mx_msg* m = mx_msg_new(static_cast<uint32_t>(p.size()));
    mx_msg_writer w;
    mx_msg_writer_init(&w, mx_msg_pos(m));
    mx_msg_write_bytes(&w, p.data(), static_cast<uint32_t>(p.size()));
    *tail = mx_msg_buffer(m);
    tail = &(*tail)->next;
  }
  return head;
}

std::string text_of(mx_msg* m) {
  return std::string(reinterpret_cast<char*>(mx_msg_data(m)), mx_msg_len(m));
}

TEST_F(MsgTest, ChainsAreCutCopiedAndDroppedAcrossBufferBoundaries) {
  int64_t live = mx_msg_live_count();
  mx_buffer* chain = chain_of({"abc", "defg", "hi"});
  EXPECT_EQ(mx_chain_length(chain), 9u);
  mx_string* s = mx_chain_copy(chain, 2, 4);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(std::string(s->buf, s->len), "cdef");
  mx_string_free(s);
  EXPECT_EQ(mx_chain_copy(chain, 6, 4), nullptr);
  EXPECT_EQ(mx_chain_copy(chain, 0, 0), nullptr);

  mx_msg* m = mx_msg_cut(&chain, 5);
  EXPECT_EQ(text_of(m), "abcde");
  EXPECT_FALSE(m->flags & MX_MSG_NO_CACHE);
  mx_msg_unref(m);
  EXPECT_EQ(mx_chain_length(chain), 4u);
  EXPECT_EQ(mx_chain_drop(&chain, 5), -1);
  EXPECT_EQ(mx_chain_drop(&chain, 2), 0);  // "fg" consumed, the buffer released
  m = mx_msg_cut(&chain, 2);
  EXPECT_EQ(text_of(m), "hi");
  EXPECT_EQ(chain, nullptr);
  mx_msg_unref(m);
  EXPECT_EQ(mx_msg_live_count(), live);

  // Longer than a cache buffer's room: built outside the cache.
  std::string big(kMxMsgCacheRoom + 10, 'x');
  chain = chain_of({big.substr(0, 1000), big.substr(1000)});
  m = mx_msg_cut(&chain, static_cast<uint32_t>(big.size()));
  EXPECT_TRUE(m->flags & MX_MSG_NO_CACHE);
  EXPECT_EQ(text_of(m), big);
  mx_msg_unref(m);
  EXPECT_EQ(chain, nullptr);
}

TEST_F(MsgTest, QueuePushDropsTheOldestNormalMessagesPast32768) {
  struct drop_case {
    uint32_t before;
    uint32_t want_pending;
    uint32_t want_dropped;
  };
  for (drop_case c : {drop_case{32768, 32769, 0}, drop_case{32769, 4097, 28673}}) {
    SCOPED_TRACE(c.before);
    mx_msg_queue q{};
    mx_msg* urgent = mx_msg_new(0);
    urgent->flags |= MX_MSG_URGENT;
    EXPECT_TRUE(mx_msg_queue_push(&q, urgent));
    mx_msg_unref(urgent);
    std::vector<mx_msg*> kept;
    for (uint32_t i = 1; i < c.before; ++i) {
      mx_msg* m = mx_msg_new(0);
      m->seq = i;
      mx_msg_queue_push(&q, m);
      mx_msg_unref(m);
    }
    ASSERT_EQ(q.pending, c.before);
    mx_msg* last = mx_msg_new(0);
    last->seq = 999999;
    EXPECT_FALSE(mx_msg_queue_push(&q, last));
    EXPECT_EQ(q.pending, c.want_pending);
    EXPECT_EQ(q.dropped, c.want_dropped);
    EXPECT_EQ(q.urgent, 1u);
    // The urgent list is never trimmed; the normal list keeps its newest messages in order.
    EXPECT_EQ(mx_buffer_msg(q.urgent_head), urgent);
    EXPECT_EQ(mx_buffer_msg(q.head)->seq, c.want_dropped + 1);
    EXPECT_EQ(mx_buffer_msg(q.tail), last);
    mx_msg_unref(last);
    mx_msg_queue_clear(&q);
    EXPECT_EQ(q.pending, 0u);
    EXPECT_EQ(q.head, nullptr);
  }
}

// Two senders may hand the queue one message at once (a resend and a padding send of one
// packet): the second push finds it queued and leaves the queue as it was, where appending it
// again cut every message queued after it from the list (lost without a word on the wire).
TEST_F(MsgTest, QueuePushOfAQueuedMessageKeepsWhatCameAfterIt) {
  for (bool urgent : {false, true}) {
    SCOPED_TRACE(urgent);
    mx_msg_queue q{};
    std::vector<mx_msg*> m;
    for (uint32_t i = 1; i <= 3; ++i) {
      m.push_back(mx_msg_new(0));
      m.back()->seq = i;
      if (urgent)
        m.back()->flags |= MX_MSG_URGENT;
    }
    EXPECT_TRUE(mx_msg_queue_push(&q, m[0]));
    mx_msg_queue_push(&q, m[1]);
    mx_msg_queue_push(&q, m[0]);  // still queued
    mx_msg_queue_push(&q, m[2]);
    EXPECT_EQ(q.pending, 3u);
    std::vector<uint32_t> order;
    for (mx_buffer* b = urgent ? q.urgent_head : q.head; b && order.size() < 8; b = b->next)
      order.push_back(mx_buffer_msg(b)->seq);
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 2, 3}));
    mx_msg_queue_clear(&q);
    for (mx_msg* x : m) {
      EXPECT_FALSE(x->queued);
      mx_msg_unref(x);
    }
  }
}

TEST_F(MsgTest, QueueCommitAppendsOrDropsAndSingleListTakesUrgentMessages) {
  mx_msg_queue q{};
  q.flags = MX_MSG_QUEUE_SINGLE_LIST;
  mx_msg* u = mx_msg_new(0);
  u->flags |= MX_MSG_URGENT;
  EXPECT_TRUE(mx_msg_queue_push(&q, u));
  EXPECT_EQ(q.urgent_head, nullptr);
  EXPECT_EQ(mx_buffer_msg(q.head), u);
  EXPECT_TRUE(u->queued);
  mx_msg_unref(u);

  q.current = mx_msg_new(0);
  EXPECT_TRUE(mx_msg_queue_commit(&q));
  q.current = mx_msg_new(0);
  EXPECT_FALSE(mx_msg_queue_commit(&q));
  q.flags |= MX_MSG_QUEUE_DROP_RECEIVED;
  int64_t live = mx_msg_live_count();
  q.current = mx_msg_new(0);
  mx_msg_queue_commit(&q);
  EXPECT_EQ(mx_msg_live_count(), live);
  mx_msg* got = mx_msg_queue_take_received(&q);
  int n = 0;
  while (got) {
    mx_msg* next = mx_msg_next(got);
    mx_msg_unref(got);
    got = next;
    ++n;
  }
  EXPECT_EQ(n, 2);
  q.current = mx_msg_new(0);
  q.raw = chain_of({"zz"});
  mx_msg_queue_clear(&q);
  EXPECT_EQ(q.current, nullptr);
  EXPECT_EQ(q.raw, nullptr);
}

TEST_F(MsgTest, PoolRefillsSixteenAtATime) {
  mx_buffer* pool = nullptr;
  mx_msg* m = mx_msg_from_pool(&pool);
  ASSERT_NE(m, nullptr);
  int left = 0;
  for (mx_buffer* b = pool; b; b = b->next)
    ++left;
  EXPECT_EQ(left, 15);
  EXPECT_EQ(mx_msg_room(m), static_cast<uint32_t>(kMxMsgCacheRoom));
  mx_msg_unref(m);
  while (pool) {
    mx_buffer* b = pool;
    pool = b->next;
    mx_core_buffer_recycle(b);
  }
}

}  // namespace mx_msg_test
