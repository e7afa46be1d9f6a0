#include "base/mx_list.h"

#include <cstdlib>
#include <new>

#include "base/mx_mem.h"
#include "base/mx_string.h"

mx_slist* mx_slist_node_new() {
  return static_cast<mx_slist*>(mx_mem_alloc(sizeof(mx_slist)));
}

void mx_slist_free(mx_slist* list) {
  while (list) {
    mx_slist* next = list->next;
    mx_mem_free(list);
    list = next;
  }
}

void mx_slist_free_each(mx_slist* list, mx_slist_fn function, bool intrusive) {
  while (list) {
    mx_slist* next = list->next;
    if (intrusive) {
      if (function)
        function(list);
    } else {
      if (function)
        function(list->data);
      mx_mem_free(list);
    }
    list = next;
  }
}

void mx_slist_free_with(mx_slist* list, mx_slist_user_fn function, void* user) {
  while (list) {
    mx_slist* next = list->next;
    if (function)
      function(list->data, user);
    mx_mem_free(list);
    list = next;
  }
}

uint32_t mx_slist_count(const mx_slist* list) {
  uint32_t n = 0;
  for (; list; list = list->next)
    ++n;
  return n;
}

mx_slist* mx_slist_last(mx_slist* list) {
  if (!list)
    return nullptr;
  while (list->next)
    list = list->next;
  return list;
}

mx_slist* mx_slist_find(mx_slist* list, const void* data) {
  for (; list; list = list->next)
    if (list->data == data)
      return list;
  return nullptr;
}

void mx_slist_foreach(mx_slist* list, mx_slist_user_fn function, void* user) {
  while (list) {
    mx_slist* next = list->next;
    function(list->data, user);
    list = next;
  }
}

mx_slist* mx_slist_append(mx_slist* list, void* data) {
  mx_slist* node = mx_slist_node_new();
  if (!node)
    return nullptr;
  node->data = data;
  if (!list)
    return node;
  mx_slist_last(list)->next = node;
  return list;
}

mx_slist* mx_slist_prepend(mx_slist* list, void* data) {
  mx_slist* node = mx_slist_node_new();
  if (!node)
    return nullptr;
  node->data = data;
  node->next = list;
  return node;
}

mx_slist* mx_slist_concat(mx_slist* list, mx_slist* chain) {
  if (!list)
    return chain;
  if (chain)
    mx_slist_last(list)->next = chain;
  return list;
}

mx_slist* mx_slist_pop_front(mx_slist* list) {
  if (!list)
    return nullptr;
  mx_slist* next = list->next;
  mx_mem_free(list);
  return next;
}

mx_slist* mx_slist_detach_front(mx_slist* list, mx_slist** out) {
  if (!list) {
    if (out)
      *out = nullptr;
    return nullptr;
  }
  mx_slist* next = list->next;
  list->next = nullptr;
  if (out)
    *out = list;
  return next;
}

mx_slist* mx_slist_pop_back(mx_slist* list) {
  if (!list)
    return nullptr;
  if (!list->next) {
    mx_mem_free(list);
    return nullptr;
  }
  mx_slist* p = list;
  while (p->next->next)
    p = p->next;
  mx_mem_free(p->next);
  p->next = nullptr;
  return list;
}

mx_slist* mx_slist_remove(mx_slist* list, const void* data) {
  mx_slist** link = &list;
  for (mx_slist* p = list; p; link = &p->next, p = p->next) {
    if (p->data == data) {
      *link = p->next;
      mx_mem_free(p);
      break;
    }
  }
  return list;
}

mx_slist* mx_slist_remove_all(mx_slist* list, const void* data) {
  mx_slist** link = &list;
  while (*link) {
    mx_slist* p = *link;
    if (p->data == data) {
      *link = p->next;
      mx_mem_free(p);
    } else {
      link = &p->next;
    }
  }
  return list;
}

mx_slist* mx_slist_unlink(mx_slist* list, mx_slist* node) {
  mx_slist** link = &list;
  for (mx_slist* p = list; p; link = &p->next, p = p->next) {
    if (p == node) {
      *link = p->next;
      p->next = nullptr;
      break;
    }
  }
  return list;
}

void mx_dlist_init(mx_dlist* head) {
  head->prev = head->next = head;
}

bool mx_dlist_is_empty(const mx_dlist* head) {
  return !head || head->next == head;
}

static void dlist_unlink(mx_dlist* node) {
  node->prev->next = node->next;
  node->next->prev = node->prev;
  node->prev = node->next = node;
}

void mx_dlist_push_back(mx_dlist* head, mx_dlist* node) {
  if (node->next && node->prev)
    dlist_unlink(node);
  node->prev = head->prev;
  node->next = head;
  head->prev->next = node;
  head->prev = node;
}

void mx_dlist_push_front(mx_dlist* head, mx_dlist* node) {
  if (node->next && node->prev)
    dlist_unlink(node);
  node->next = head->next;
  node->prev = head;
  head->next->prev = node;
  head->next = node;
}

bool mx_dlist_remove(mx_dlist* node) {
  if (!node || node->next == node)
    return true;
  mx_dlist* prev = node->prev;
  mx_dlist* next = node->next;
  dlist_unlink(node);
  // Only the head is left when the neighbours are one and the same link.
  return prev == next;
}

mx_dlist* mx_dlist_pop_front(mx_dlist* head) {
  if (mx_dlist_is_empty(head))
    return nullptr;
  mx_dlist* node = head->next;
  dlist_unlink(node);
  return node;
}

mx_dlist* mx_dlist_pop_back(mx_dlist* head) {
  if (mx_dlist_is_empty(head))
    return nullptr;
  mx_dlist* node = head->prev;
  dlist_unlink(node);
  return node;
}

uint32_t mx_dlist_foreach(mx_dlist* head, mx_dlist_fn function, void* user) {
  uint32_t n = 0;
  if (!head)
    return 0;
  for (mx_dlist* p = head->next; p != head;) {
    mx_dlist* next = p->next;
    if (function)
      function(p, user);
    ++n;
    p = next;
  }
  return n;
}

static mx_sorted_node* as_node(mx_dlist* link) {
  return reinterpret_cast<mx_sorted_node*>(link);
}

mx_sorted_list* mx_sorted_list_new(mx_sorted_compare_fn compare) {
  if (!compare)
    return nullptr;
  mx_sorted_list* list = static_cast<mx_sorted_list*>(mx_mem_alloc(sizeof(mx_sorted_list)));
  if (!list)
    return nullptr;
  mx_dlist_init(&list->head);
  list->compare = compare;
  list->iter.cur = &list->head;
  list->iter.list = list;
  return list;
}

bool mx_sorted_list_set_free(mx_sorted_list* list, mx_slist_fn function) {
  if (!list)
    return false;
  list->free_fn = function;
  return true;
}

bool mx_sorted_list_insert(mx_sorted_list* list, void* data) {
  if (!list)
    return false;
  void* mem = mx_mem_alloc(sizeof(mx_sorted_node));
  if (!mem)
    return false;
  mx_sorted_node* node = new (mem) mx_sorted_node{};
  node->ref.store(1);
  node->data = data;
  mx_dlist_init(&node->link);
  mx_dlist* at = list->head.next;
  while (at != &list->head && list->compare(data, as_node(at)->data) > 0)
    at = at->next;
  // Insert before `at` (the head when every node compares less).
  node->link.next = at;
  node->link.prev = at->prev;
  at->prev->next = &node->link;
  at->prev = &node->link;
  list->count++;
  return true;
}

mx_sorted_node* mx_sorted_list_first(mx_sorted_list* list) {
  if (!list || list->head.next == &list->head)
    return nullptr;
  return as_node(list->head.next);
}

mx_sorted_node* mx_sorted_list_next(mx_sorted_list* list, mx_sorted_node* node) {
  if (!list || !node || node->link.next == &list->head)
    return nullptr;
  return as_node(node->link.next);
}

void* mx_sorted_list_node_data(mx_sorted_node* node) {
  return node ? node->data : nullptr;
}

mx_sorted_node* mx_sorted_list_node_ref(mx_sorted_node* node) {
  if (node)
    node->ref.fetch_add(1);
  return node;
}

void mx_sorted_list_node_release(mx_sorted_node* node) {
  if (node && node->ref.fetch_sub(1) == 1) {
    node->~mx_sorted_node();
    mx_mem_free(node);
  }
}

bool mx_sorted_list_remove(mx_sorted_list* list, mx_sorted_node* node) {
  if (!list || !node || node->link.next == &node->link)
    return false;
  if (list->iter.cur == &node->link)
    list->iter.cur = node->link.prev;
  dlist_unlink(&node->link);
  list->count--;
  mx_sorted_list_node_release(node);
  return true;
}

mx_sorted_iter* mx_sorted_list_iter_begin(mx_sorted_list* list) {
  if (!list)
    return nullptr;
  list->iter.cur = &list->head;
  list->iter.list = list;
  return &list->iter;
}

void* mx_sorted_list_iter_next(mx_sorted_iter* it) {
  if (!it || !it->list)
    return nullptr;
  mx_dlist* next = it->cur->next;
  if (next == &it->list->head)
    return nullptr;
  it->cur = next;
  return as_node(next)->data;
}

void* mx_sorted_list_iter_take(mx_sorted_iter* it) {
  if (!it || !it->list || it->cur == &it->list->head)
    return nullptr;
  mx_sorted_node* node = as_node(it->cur);
  void* data = node->data;
  it->cur = node->link.prev;
  dlist_unlink(&node->link);
  it->list->count--;
  mx_sorted_list_node_release(node);
  return data;
}

void mx_sorted_list_clear(mx_sorted_list* list) {
  if (!list)
    return;
  while (!mx_dlist_is_empty(&list->head)) {
    mx_sorted_node* node = as_node(list->head.next);
    dlist_unlink(&node->link);
    if (list->free_fn)
      list->free_fn(node->data);
    mx_sorted_list_node_release(node);
  }
  list->count = 0;
  list->iter.cur = &list->head;
}

void mx_sorted_list_free(mx_sorted_list* list) {
  if (!list)
    return;
  mx_sorted_list_clear(list);
  mx_mem_free(list);
}

int64_t mx_sorted_list_count(const mx_sorted_list* list) {
  return list ? list->count : 0;
}

bool mx_sorted_list_is_empty(const mx_sorted_list* list) {
  return !list || list->count == 0;
}

mx_string* mx_sorted_list_to_string(mx_sorted_list* list, mx_sorted_formatter_fn formatter) {
  mx_string* s = mx_string_new("[");
  if (!s)
    return nullptr;
  if (list) {
    bool first = true;
    for (mx_dlist* p = list->head.next; p != &list->head; p = p->next) {
      if (!first)
        mx_string_append_cstr(s, ", ");
      first = false;
      if (formatter)
        formatter(s, as_node(p)->data);
    }
  }
  mx_string_append_char(s, ']');
  return s;
}
