// Singly linked lists, intrusive circular doubly linked lists and ordered lists.
#pragma once

#include <atomic>
#include <cstdint>

struct mx_string;

// Intrusive callers chain their own records whose first word is the next pointer.
struct mx_slist {
  mx_slist* next;
  void* data;
};

using mx_slist_fn = void (*)(void* data);
using mx_slist_user_fn = void (*)(void* data, void* user);

mx_slist* mx_slist_node_new();
void mx_slist_free(mx_slist* list);
void mx_slist_free_each(mx_slist* list, mx_slist_fn function, bool intrusive);
void mx_slist_free_with(mx_slist* list, mx_slist_user_fn function, void* user);
uint32_t mx_slist_count(const mx_slist* list);
mx_slist* mx_slist_last(mx_slist* list);
mx_slist* mx_slist_find(mx_slist* list, const void* data);
void mx_slist_foreach(mx_slist* list, mx_slist_user_fn function, void* user);
mx_slist* mx_slist_append(mx_slist* list, void* data);
mx_slist* mx_slist_prepend(mx_slist* list, void* data);
mx_slist* mx_slist_concat(mx_slist* list, mx_slist* chain);
mx_slist* mx_slist_pop_front(mx_slist* list);
mx_slist* mx_slist_detach_front(mx_slist* list, mx_slist** out);
mx_slist* mx_slist_pop_back(mx_slist* list);
mx_slist* mx_slist_remove(mx_slist* list, const void* data);
mx_slist* mx_slist_remove_all(mx_slist* list, const void* data);
mx_slist* mx_slist_unlink(mx_slist* list, mx_slist* node);

// A head whose pointers point at itself is an empty list; an unlinked node does the same.
struct mx_dlist {
  mx_dlist* prev;
  mx_dlist* next;
};

using mx_dlist_fn = void (*)(mx_dlist* node, void* user);

void mx_dlist_init(mx_dlist* head);
bool mx_dlist_is_empty(const mx_dlist* head);
void mx_dlist_push_back(mx_dlist* head, mx_dlist* node);
void mx_dlist_push_front(mx_dlist* head, mx_dlist* node);
bool mx_dlist_remove(mx_dlist* node);
mx_dlist* mx_dlist_pop_front(mx_dlist* head);
mx_dlist* mx_dlist_pop_back(mx_dlist* head);
uint32_t mx_dlist_foreach(mx_dlist* head, mx_dlist_fn function, void* user);

struct mx_sorted_node {
  mx_dlist link;
  std::atomic<int64_t> ref;
  void* data;
};

struct mx_sorted_list;
struct mx_sorted_iter {
  mx_dlist* cur;
  mx_sorted_list* list;
};

using mx_sorted_compare_fn = int (*)(const void* a, const void* b);
using mx_sorted_formatter_fn = void (*)(mx_string* out, void* data);

struct mx_sorted_list {
  mx_dlist head;
  mx_sorted_compare_fn compare;
  mx_slist_fn free_fn;
  int64_t count;
  mx_sorted_iter iter;
};

mx_sorted_list* mx_sorted_list_new(mx_sorted_compare_fn compare);
bool mx_sorted_list_set_free(mx_sorted_list* list, mx_slist_fn function);
bool mx_sorted_list_insert(mx_sorted_list* list, void* data);
mx_sorted_node* mx_sorted_list_first(mx_sorted_list* list);
mx_sorted_node* mx_sorted_list_next(mx_sorted_list* list, mx_sorted_node* node);
void* mx_sorted_list_node_data(mx_sorted_node* node);
mx_sorted_node* mx_sorted_list_node_ref(mx_sorted_node* node);
void mx_sorted_list_node_release(mx_sorted_node* node);
bool mx_sorted_list_remove(mx_sorted_list* list, mx_sorted_node* node);
mx_sorted_iter* mx_sorted_list_iter_begin(mx_sorted_list* list);
void* mx_sorted_list_iter_next(mx_sorted_iter* iterator);
void* mx_sorted_list_iter_take(mx_sorted_iter* iterator);
void mx_sorted_list_clear(mx_sorted_list* list);
void mx_sorted_list_free(mx_sorted_list* list);
int64_t mx_sorted_list_count(const mx_sorted_list* list);
bool mx_sorted_list_is_empty(const mx_sorted_list* list);
mx_string* mx_sorted_list_to_string(mx_sorted_list* list, mx_sorted_formatter_fn formatter);
