#include "base/mx_string.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/mx_geometry.h"
#include "base/mx_list.h"
#include "base/mx_mem.h"
#include "base/mx_ring.h"

namespace {

int sign(int x) {
  return x < 0 ? -1 : (x > 0 ? 1 : 0);
}

TEST(MxStr, CompareAndEqualTable) {
  struct Case {
    const char* a;
    const char* b;
    int compare;
    bool equal;
  };
  const Case cases[] = {
      {nullptr, nullptr, 0, true}, {nullptr, "", -1, false}, {"", nullptr, 1, false},
      {"", "", 0, true},           {"", "a", -1, false},     {"ab", "abc", -1, false},
      {"abc", "ab", 1, false},     {"abd", "abc", 1, false}, {"abc", "abc", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " vs " + (c.b ? c.b : "(null)"));
    EXPECT_EQ(sign(mx_str_compare(c.a, c.b)), c.compare);
    EXPECT_EQ(mx_str_equal(c.a, c.b), c.equal);
  }
  EXPECT_TRUE(mx_str_empty(nullptr));
  EXPECT_TRUE(mx_str_empty(""));
  EXPECT_FALSE(mx_str_empty("x"));
}

TEST(MxString, CapacityGrowsByPowersOfTwo) {
  mx_string* s = mx_string_new("abcdef");
  EXPECT_EQ(s->cap, 16);
  EXPECT_EQ(s->len, 6);
  mx_string_append_cstr(s, "ghijklmno");  // 15
  EXPECT_EQ(s->cap, 16);
  mx_string_append_char(s, 'p');  // reaches 16
  EXPECT_EQ(s->len, 16);
  EXPECT_EQ(s->cap, 32);
  EXPECT_STREQ(s->buf, "abcdefghijklmnop");
  mx_string_free(s);

  mx_string* e = mx_string_new(nullptr);
  EXPECT_EQ(e->cap, 4);
  EXPECT_EQ(e->len, 0);
  mx_string_free(e);
  mx_string* c = mx_string_new_cap(5);
  EXPECT_EQ(c->cap, 8);
  mx_string_free(c);
  mx_string* l = mx_string_new_len("a\0b", 3);
  EXPECT_EQ(l->len, 3);
  EXPECT_EQ(l->buf[2], 'b');
  EXPECT_EQ(l->buf[3], 0);
  mx_string_free(l);
}

TEST(MxString, InsertPositionsAndSelfSource) {
  mx_string* s = mx_string_new("hello");
  mx_string_insert(s, 9, "X", 1);  // beyond the length: nothing
  EXPECT_STREQ(s->buf, "hello");
  mx_string_insert(s, 0, ">", -1);
  mx_string_insert(s, 3, "--", 2);
  mx_string_insert(s, -1, "!", 1);
  EXPECT_STREQ(s->buf, ">he--llo!");
  // A source inside the string's own buffer, across a reallocation.
  for (int i = 0; i < 4; ++i)
    mx_string_append(s, s->buf, s->len);
  EXPECT_EQ(s->len, 9 * 16);
  EXPECT_EQ(std::string(s->buf).substr(0, 18), ">he--llo!>he--llo!");
  mx_string_assign(s, "xy", 2);
  EXPECT_STREQ(s->buf, "xy");
  mx_string_replace_char(s, 'x', 'z');
  EXPECT_STREQ(s->buf, "zy");
  mx_string_clear(s);
  EXPECT_EQ(s->len, 0);
  EXPECT_STREQ(s->buf, "");
  char* raw = mx_string_detach(s);
  free(raw);
}

TEST(MxString, ViewIsNeverGrownOrFreed) {
  char text[] = "view";
  mx_string* v = static_cast<mx_string*>(mx_mem_alloc(sizeof(mx_string)));
  mx_string_view(v, text);
  EXPECT_EQ(v->cap, 0);
  EXPECT_EQ(v->len, 4);
  mx_string_append_cstr(v, "more");
  EXPECT_STREQ(text, "view");
  mx_string_free(v);  // frees the record only
}

TEST(MxString, FormatLimitsAndHash) {
  std::string big(5000, 'a');
  mx_string* f = mx_string_format("%s", big.c_str());
  EXPECT_EQ(f->len, 2047);
  EXPECT_EQ(f->cap, 4096);
  mx_string_append_format(f, "%s", big.c_str());
  EXPECT_EQ(f->len, 2047 + 4095);
  mx_string_free(f);

  mx_string* p = mx_string_join_path("core", "log");
  EXPECT_STREQ(p->buf, "core.log");
  // h = h * 31 + signed byte
  EXPECT_EQ(mx_string_hash(p), [] {
    uint32_t h = 0;
    for (char c : std::string("core.log"))
      h = h * 31 + static_cast<uint32_t>(static_cast<int8_t>(c));
    return h;
  }());
  mx_string* hi = mx_string_new("\xff");
  EXPECT_EQ(mx_string_hash(hi), 0xFFFFFFFFu);  // the byte reads as -1
  mx_string view;
  mx_string_view(&view, "core.log");
  EXPECT_TRUE(mx_string_equal(p, &view));
  EXPECT_FALSE(mx_string_equal(p, hi));
  mx_string_free(p);
  mx_string_free(hi);
}

TEST(MxSlist, Operations) {
  int a = 1, b = 2, c = 3;
  mx_slist* l = nullptr;
  l = mx_slist_append(l, &a);
  l = mx_slist_append(l, &b);
  l = mx_slist_prepend(l, &c);
  EXPECT_EQ(mx_slist_count(l), 3u);
  EXPECT_EQ(l->data, &c);
  EXPECT_EQ(mx_slist_last(l)->data, &b);
  l = mx_slist_append(l, &a);
  l = mx_slist_remove_all(l, &a);
  EXPECT_EQ(mx_slist_count(l), 2u);
  EXPECT_EQ(mx_slist_find(l, &a), nullptr);
  mx_slist* front = nullptr;
  l = mx_slist_detach_front(l, &front);
  EXPECT_EQ(front->data, &c);
  EXPECT_EQ(front->next, nullptr);
  l = mx_slist_concat(l, front);
  EXPECT_EQ(mx_slist_last(l)->data, &c);
  l = mx_slist_pop_back(l);
  EXPECT_EQ(mx_slist_count(l), 1u);
  EXPECT_EQ(mx_slist_pop_back(l), nullptr);  // the only node

  int freed = 0;
  mx_slist* m = mx_slist_append(mx_slist_append(nullptr, &a), &b);
  mx_slist_free_with(
      m, [](void*, void* user) { ++*static_cast<int*>(user); }, &freed);
  EXPECT_EQ(freed, 2);
}

TEST(MxDlist, PushRemovePop) {
  mx_dlist head, n1, n2, n3;
  mx_dlist_init(&head);
  mx_dlist_init(&n1);
  mx_dlist_init(&n2);
  mx_dlist_init(&n3);
  EXPECT_TRUE(mx_dlist_is_empty(&head));
  EXPECT_TRUE(mx_dlist_is_empty(nullptr));
  mx_dlist_push_back(&head, &n1);
  mx_dlist_push_back(&head, &n2);
  mx_dlist_push_front(&head, &n3);  // 3 1 2
  mx_dlist_push_back(&head, &n3);   // moves: 1 2 3
  EXPECT_EQ(mx_dlist_foreach(&head, nullptr, nullptr), 3u);
  EXPECT_EQ(head.next, &n1);
  EXPECT_EQ(head.prev, &n3);
  EXPECT_FALSE(mx_dlist_remove(&n2));
  EXPECT_EQ(mx_dlist_pop_front(&head), &n1);
  EXPECT_TRUE(mx_dlist_remove(&n3));  // the list became empty
  EXPECT_TRUE(mx_dlist_remove(&n3));  // not linked
  EXPECT_EQ(mx_dlist_pop_back(&head), nullptr);
}

int cmp_int(const void* a, const void* b) {
  return *static_cast<const int*>(a) - *static_cast<const int*>(b);
}

TEST(MxSortedList, OrderIteratorAndRefs) {
  mx_sorted_list* l = mx_sorted_list_new(cmp_int);
  ASSERT_EQ(mx_sorted_list_new(nullptr), nullptr);
  mx_string* empty = mx_sorted_list_to_string(l, nullptr);
  EXPECT_STREQ(empty->buf, "[]");
  mx_string_free(empty);
  int v[] = {5, 1, 3, 3};
  for (int& x : v)
    ASSERT_TRUE(mx_sorted_list_insert(l, &x));
  EXPECT_EQ(mx_sorted_list_count(l), 4);
  // The second 3 (v[3]) goes before the first one.
  mx_sorted_node* n = mx_sorted_list_next(l, mx_sorted_list_first(l));
  EXPECT_EQ(mx_sorted_list_node_data(n), &v[3]);
  mx_string* s = mx_sorted_list_to_string(
      l, [](mx_string* out, void* d) { mx_string_append_format(out, "%d", *(int*)d); });
  EXPECT_STREQ(s->buf, "[1, 3, 3, 5]");
  mx_string_free(s);

  // Take the 3s out while walking.
  mx_sorted_iter* it = mx_sorted_list_iter_begin(l);
  void* d;
  while ((d = mx_sorted_list_iter_next(it)))
    if (*static_cast<int*>(d) == 3) {
      EXPECT_EQ(mx_sorted_list_iter_take(it), d);
    }
  EXPECT_EQ(mx_sorted_list_count(l), 2);

  // A node referenced from outside outlives its removal.
  mx_sorted_node* first = mx_sorted_list_node_ref(mx_sorted_list_first(l));
  EXPECT_TRUE(mx_sorted_list_remove(l, first));
  EXPECT_FALSE(mx_sorted_list_remove(l, first));
  EXPECT_EQ(*static_cast<int*>(mx_sorted_list_node_data(first)), 1);
  mx_sorted_list_node_release(first);

  int freed = 0;
  static int* counter;
  counter = &freed;
  mx_sorted_list_set_free(l, [](void*) { ++*counter; });
  mx_sorted_list_free(l);
  EXPECT_EQ(freed, 1);
}

TEST(MxRing, HoldsSlotsMinusOneAndWraps) {
  mx_ring* r = mx_ring_new(4);
  int items[10];
  for (int round = 0; round < 3; ++round) {  // wraps the indices several times
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(mx_ring_push(r, &items[i]));
    EXPECT_TRUE(mx_ring_is_full(r));
    EXPECT_FALSE(mx_ring_push(r, &items[3]));
    EXPECT_EQ(mx_ring_pop(r), &items[0]);
    EXPECT_TRUE(mx_ring_push(r, &items[4]));
    EXPECT_EQ(mx_ring_pop(r), &items[1]);
    EXPECT_EQ(mx_ring_pop(r), &items[2]);
    EXPECT_EQ(mx_ring_pop(r), &items[4]);
    EXPECT_EQ(mx_ring_pop(r), nullptr);
  }
  mx_ring_wakeup(r);
  mx_ring_free(r);
  mx_ring* small = mx_ring_new(1);  // becomes 2 slots: one item
  EXPECT_TRUE(mx_ring_push(small, &items[0]));
  EXPECT_FALSE(mx_ring_push(small, &items[1]));
  mx_ring_free(small);
}

TEST(MxGeometry, Equality) {
  EXPECT_TRUE(mx_size_equal(mx_size_make(3, 4), mx_size{3, 4}));
  EXPECT_FALSE(mx_rect_equal(mx_rect_make(0, 0, 3, 4), mx_rect_make(0, 1, 3, 4)));
  EXPECT_TRUE(mx_size_is_zero(mx_size_make(0, 0)));
  EXPECT_FALSE(mx_size_is_zero(mx_size_make(0, 1)));
  EXPECT_TRUE(mx_point_equal(mx_point{1, 2}, mx_point{1, 2}));
}

TEST(MxMem, HeaderAndAligned) {
  unsigned char* p = static_cast<unsigned char*>(mx_mem_alloc_hdr(16));
  for (int i = -8; i < 16; ++i)
    EXPECT_EQ(p[i], 0);
  mx_mem_free_hdr(p);
  mx_mem_free_hdr(nullptr);
  void* a = mx_mem_alloc_aligned(100, 64);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 64, 0u);
  mx_mem_free_aligned(a);
}

}  // namespace
