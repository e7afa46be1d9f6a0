// Ordered balanced (AVL) tree of key/value pointers.
#pragma once

#include <cstdint>

using mx_tree_compare_fn = int (*)(const void* a, const void* b);
using mx_tree_free_fn = void (*)(void* p);
// Returns true to stop the walk.
using mx_tree_visit_fn = bool (*)(void* key, void* value, void* user);

struct mx_tree_node {
  void* key;
  void* value;
  mx_tree_node* left;
  mx_tree_node* right;
  int8_t balance;  // height(right) - height(left)
};

struct mx_tree {
  mx_tree_node* root;
  mx_tree_compare_fn compare;
  mx_tree_free_fn key_free;
  mx_tree_free_fn value_free;
  uint32_t count;
};

mx_tree* mx_tree_new(mx_tree_compare_fn compare,
                     mx_tree_free_fn key_free,
                     mx_tree_free_fn value_free);
bool mx_tree_insert(mx_tree* t, void* key, void* value);  // false when memory runs out
bool mx_tree_remove(mx_tree* t, const void* key);
void* mx_tree_find(const mx_tree* t, const void* key);
void mx_tree_foreach(const mx_tree* t, mx_tree_visit_fn visitor, void* user);
void* mx_tree_first(const mx_tree* t, void** key_out);
uint32_t mx_tree_count(const mx_tree* t);
void mx_tree_clear(mx_tree* t);
void mx_tree_free(mx_tree* t);
bool mx_tree_remove_before(mx_tree* t, const void* key);
void* mx_tree_lower_bound(const mx_tree* t, const void* key);
// Height of the tree (the tests check the balance with it).
int mx_tree_height(const mx_tree* t);
