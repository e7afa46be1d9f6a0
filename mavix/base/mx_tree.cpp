#include "base/mx_tree.h"

#include <cstdlib>

#include "base/mx_mem.h"

namespace {

int height(const mx_tree_node* n) {
  if (!n)
    return 0;
  int l = height(n->left), r = height(n->right);
  return 1 + (l > r ? l : r);
}

mx_tree_node* rotate_left(mx_tree_node* n) {
  mx_tree_node* r = n->right;
  n->right = r->left;
  r->left = n;
  // Balance updates for a general left rotation.
  int nb = n->balance, rb = r->balance;
  n->balance = static_cast<int8_t>(nb - 1 - (rb > 0 ? rb : 0));
  r->balance = static_cast<int8_t>(rb - 1 + (n->balance < 0 ? n->balance : 0));
  return r;
}

mx_tree_node* rotate_right(mx_tree_node* n) {
  mx_tree_node* l = n->left;
  n->left = l->right;
  l->right = n;
  int nb = n->balance, lb = l->balance;
  n->balance = static_cast<int8_t>(nb + 1 - (lb < 0 ? lb : 0));
  l->balance = static_cast<int8_t>(lb + 1 + (n->balance > 0 ? n->balance : 0));
  return l;
}

mx_tree_node* rebalance(mx_tree_node* n) {
  if (n->balance > 1) {
    if (n->right->balance < 0)
      n->right = rotate_right(n->right);
    return rotate_left(n);
  }
  if (n->balance < -1) {
    if (n->left->balance > 0)
      n->left = rotate_left(n->left);
    return rotate_right(n);
  }
  return n;
}

// Inserts below n; *grew tells whether the subtree became taller.
mx_tree_node* insert(mx_tree* t,
                     mx_tree_node* n,
                     void* key,
                     void* value,
                     bool* grew,
                     bool* failed) {
  if (!n) {
    mx_tree_node* node = static_cast<mx_tree_node*>(mx_mem_alloc(sizeof(mx_tree_node)));
    if (!node) {
      *failed = true;
      *grew = false;
      return nullptr;
    }
    node->key = key;
    node->value = value;
    t->count++;
    *grew = true;
    return node;
  }
  int c = t->compare(key, n->key);
  if (c == 0) {
    // The stored key stays; the new key and the old value go to the free functions.
    void* old = n->value;
    n->value = value;
    if (t->key_free && key != n->key)
      t->key_free(key);
    if (t->value_free && old != value)
      t->value_free(old);
    *grew = false;
    return n;
  }
  if (c < 0) {
    n->left = insert(t, n->left, key, value, grew, failed);
    if (*grew) {
      n->balance--;
      *grew = n->balance < 0;
    }
  } else {
    n->right = insert(t, n->right, key, value, grew, failed);
    if (*grew) {
      n->balance++;
      *grew = n->balance > 0;
    }
  }
  if (n->balance < -1 || n->balance > 1) {
    n = rebalance(n);
    *grew = false;
  }
  return n;
}

// Takes the smallest node out of the subtree n into *out; *shrank tells whether it got lower.
mx_tree_node* take_min(mx_tree_node* n, mx_tree_node** out, bool* shrank) {
  if (!n->left) {
    *out = n;
    *shrank = true;
    return n->right;
  }
  n->left = take_min(n->left, out, shrank);
  if (*shrank) {
    n->balance++;
    if (n->balance > 1) {
      int before = n->right->balance;
      n = rebalance(n);
      *shrank = before != 0;
    } else {
      *shrank = n->balance == 0;
    }
  }
  return n;
}

mx_tree_node* remove(mx_tree* t, mx_tree_node* n, const void* key, bool* shrank, bool* found) {
  if (!n) {
    *shrank = false;
    return nullptr;
  }
  int c = t->compare(key, n->key);
  if (c == 0) {
    *found = true;
    mx_tree_node* replacement;
    if (!n->left || !n->right) {
      replacement = n->left ? n->left : n->right;
      *shrank = true;
    } else {
      mx_tree_node* succ = nullptr;
      mx_tree_node* right = take_min(n->right, &succ, shrank);
      succ->left = n->left;
      succ->right = right;
      succ->balance = n->balance;
      replacement = succ;
      if (*shrank) {
        succ->balance--;
        if (succ->balance < -1) {
          int before = succ->left->balance;
          replacement = rebalance(succ);
          *shrank = before != 0;
        } else {
          *shrank = succ->balance == 0;
        }
      }
    }
    if (t->key_free)
      t->key_free(n->key);
    if (t->value_free)
      t->value_free(n->value);
    mx_mem_free(n);
    t->count--;
    return replacement;
  }
  if (c < 0) {
    n->left = remove(t, n->left, key, shrank, found);
    if (*shrank) {
      n->balance++;
      if (n->balance > 1) {
        int before = n->right->balance;
        n = rebalance(n);
        *shrank = before != 0;
      } else {
        *shrank = n->balance == 0;
      }
    }
  } else {
    n->right = remove(t, n->right, key, shrank, found);
    if (*shrank) {
      n->balance--;
      if (n->balance < -1) {
        int before = n->left->balance;
        n = rebalance(n);
        *shrank = before != 0;
      } else {
        *shrank = n->balance == 0;
      }
    }
  }
  return n;
}

bool walk(const mx_tree_node* n, mx_tree_visit_fn visitor, void* user) {
  if (!n)
    return false;
  if (walk(n->left, visitor, user))
    return true;
  if (visitor(n->key, n->value, user))
    return true;
  return walk(n->right, visitor, user);
}

void free_nodes(mx_tree* t, mx_tree_node* n) {
  if (!n)
    return;
  free_nodes(t, n->left);
  free_nodes(t, n->right);
  if (t->key_free)
    t->key_free(n->key);
  if (t->value_free)
    t->value_free(n->value);
  mx_mem_free(n);
}

}  // namespace

mx_tree* mx_tree_new(mx_tree_compare_fn compare,
                     mx_tree_free_fn key_free,
                     mx_tree_free_fn value_free) {
  if (!compare)
    return nullptr;
  mx_tree* t = static_cast<mx_tree*>(mx_mem_alloc(sizeof(mx_tree)));
  if (!t)
    return nullptr;
  t->compare = compare;
  t->key_free = key_free;
  t->value_free = value_free;
  return t;
}

bool mx_tree_insert(mx_tree* t, void* key, void* value) {
  if (!t)
    return false;
  bool grew = false, failed = false;
  t->root = insert(t, t->root, key, value, &grew, &failed);
  return !failed;
}

bool mx_tree_remove(mx_tree* t, const void* key) {
  if (!t)
    return false;
  bool shrank = false, found = false;
  t->root = remove(t, t->root, key, &shrank, &found);
  return found;
}

void* mx_tree_find(const mx_tree* t, const void* key) {
  if (!t)
    return nullptr;
  for (mx_tree_node* n = t->root; n;) {
    int c = t->compare(key, n->key);
    if (c == 0)
      return n->value;
    n = c < 0 ? n->left : n->right;
  }
  return nullptr;
}

void mx_tree_foreach(const mx_tree* t, mx_tree_visit_fn visitor, void* user) {
  if (t && visitor)
    walk(t->root, visitor, user);
}

void* mx_tree_first(const mx_tree* t, void** key_out) {
  if (!t || !t->root)
    return nullptr;
  mx_tree_node* n = t->root;
  while (n->left)
    n = n->left;
  if (key_out)
    *key_out = n->key;
  return n->value;
}

uint32_t mx_tree_count(const mx_tree* t) {
  return t ? t->count : 0;
}

void mx_tree_clear(mx_tree* t) {
  if (!t)
    return;
  free_nodes(t, t->root);
  t->root = nullptr;
  t->count = 0;
}

void mx_tree_free(mx_tree* t) {
  mx_tree_clear(t);
  mx_mem_free(t);
}

bool mx_tree_remove_before(mx_tree* t, const void* key) {
  if (!t)
    return false;
  // The key must be present (a stored value may itself be null, so test the keys).
  bool present = false;
  for (mx_tree_node* n = t->root; n;) {
    int c = t->compare(key, n->key);
    if (c == 0) {
      present = true;
      break;
    }
    n = c < 0 ? n->left : n->right;
  }
  if (!present)
    return false;
  for (;;) {
    void* first_key = nullptr;
    mx_tree_first(t, &first_key);
    if (t->compare(first_key, key) >= 0)
      break;
    mx_tree_remove(t, first_key);
  }
  return true;
}

void* mx_tree_lower_bound(const mx_tree* t, const void* key) {
  if (!t)
    return nullptr;
  void* best = nullptr;
  for (mx_tree_node* n = t->root; n;) {
    int c = t->compare(key, n->key);
    if (c == 0)
      return n->key;
    if (c < 0) {
      best = n->key;
      n = n->left;
    } else {
      n = n->right;
    }
  }
  return best;
}

int mx_tree_height(const mx_tree* t) {
  return t ? height(t->root) : 0;
}
