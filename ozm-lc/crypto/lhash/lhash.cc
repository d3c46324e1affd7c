// LhashTable: chains of nodes that keep their item's hash.
#include <string.h>

#include "../internal.h"
#include "ozm_lc/lhash.h"

namespace ozm_lc {

namespace {
// Keeps item pointers in a chained hash table that grows and shrinks with its load; the items
// themselves are never freed here. Lookup, insert and delete share one search that returns the
// link leading to the match, or the null link ending the chain, so bucket heads need no special
// case. Hashing and comparing go through helpers that receive the table's stored functions.
// Resizing waits while callback_depth is nonzero, because it would relink the chains under a
// running walk.
constexpr size_t kMinNumBuckets = 16;
constexpr size_t kMaxAverageChainLength = 2;
constexpr size_t kMinAverageChainLength = 1;

LhashNode **lhash_find_slot(const LhashTable *lh, const void *data, uint32_t *out_hash,
                            lhash_hash_func_helper call_hash, lhash_cmp_func_helper call_cmp) {
  uint32_t h = call_hash(lh->hash, data);
  if (out_hash != nullptr) *out_hash = h;
  LhashNode **slot = &lh->buckets[h % lh->num_buckets];
  for (LhashNode *cur = *slot; cur != nullptr; cur = *slot) {
    // A comparison result of 0 means equal. The returned slot is valid only until the table is
    // resized or its node freed.
    if (call_cmp(lh->comp, cur->data, data) == 0) break;
    slot = &cur->next;
  }
  return slot;
}

void lhash_rebucket(LhashTable *lh, size_t new_num_buckets) {
  if (new_num_buckets > SIZE_MAX / sizeof(LhashNode *)) return;
  LhashNode **fresh = static_cast<LhashNode **>(mem_calloc(new_num_buckets, sizeof(LhashNode *)));
  // Failure is silent and harmless to the contents: the old buckets stay in use with longer
  // chains.
  if (fresh == nullptr) return;
  for (size_t i = 0; i < lh->num_buckets; i++) {
    for (LhashNode *cur = lh->buckets[i], *next; cur != nullptr; cur = next) {
      next = cur->next;
      // The stored hash spares a call to the hash function. Nodes are pushed at the front, so
      // their order within a chain can change.
      size_t b = cur->hash % new_num_buckets;
      cur->next = fresh[b];
      fresh[b] = cur;
    }
  }
  mem_free(lh->buckets);
  lh->buckets = fresh;
  lh->num_buckets = new_num_buckets;
}

void lhash_maybe_resize(LhashTable *lh) {
  if (lh->callback_depth != 0) return;
  assert(lh->num_buckets >= kMinNumBuckets);
  // Integer division: 16 buckets grow to 32 at 48 items, and 32 shrink only below 32 items. The
  // gap keeps a few inserts and deletes from resizing back and forth.
  size_t avg = lh->num_items / lh->num_buckets;
  if (avg > kMaxAverageChainLength) {
    size_t n = lh->num_buckets * 2;
    // False if doubling wrapped around; the table then keeps its size.
    if (n > lh->num_buckets) lhash_rebucket(lh, n);
  } else if (avg < kMinAverageChainLength && lh->num_buckets > kMinNumBuckets) {
    size_t n = lh->num_buckets / 2;
    if (n < kMinNumBuckets) n = kMinNumBuckets;
    lhash_rebucket(lh, n);
  }
}
}  // namespace

LhashTable *lhash_create(lhash_hash_func hash, lhash_cmp_func comp) {
  LhashTable *lh = static_cast<LhashTable *>(mem_zalloc(sizeof(LhashTable)));
  if (lh == nullptr) return nullptr;
  lh->buckets = static_cast<LhashNode **>(mem_calloc(kMinNumBuckets, sizeof(LhashNode *)));
  if (lh->buckets == nullptr) {
    mem_free(lh);
    return nullptr;
  }
  lh->num_buckets = kMinNumBuckets;
  lh->comp = comp;
  lh->hash = hash;
  return lh;
}

void lhash_free(LhashTable *lh) {
  if (lh == nullptr) return;
  for (size_t i = 0; i < lh->num_buckets; i++) {
    for (LhashNode *cur = lh->buckets[i], *next; cur != nullptr; cur = next) {
      next = cur->next;
      mem_free(cur);
    }
  }
  mem_free(lh->buckets);
  mem_free(lh);
}

size_t lhash_num_items(const LhashTable *lh) {
  return lh->num_items;
}

void *lhash_retrieve(const LhashTable *lh, const void *data, lhash_hash_func_helper call_hash,
                     lhash_cmp_func_helper call_cmp) {
  LhashNode **slot = lhash_find_slot(lh, data, nullptr, call_hash, call_cmp);
  return *slot == nullptr ? nullptr : (*slot)->data;
}

// Searches by a key that need not be an item. key_hash must equal what the table's hash function
// gives for the matching item, or the wrong bucket is searched.
void *lhash_retrieve_key(const LhashTable *lh, const void *key, uint32_t key_hash,
                         int (*cmp_key)(const void *key, const void *value)) {
  for (LhashNode *cur = lh->buckets[key_hash % lh->num_buckets]; cur != nullptr; cur = cur->next) {
    if (cmp_key(key, cur->data) == 0) return cur->data;
  }
  return nullptr;
}

int lhash_insert(LhashTable *lh, void **old_data, void *data, lhash_hash_func_helper call_hash,
                 lhash_cmp_func_helper call_cmp) {
  *old_data = nullptr;
  uint32_t h;
  LhashNode **slot = lhash_find_slot(lh, data, &h, call_hash, call_cmp);
  // An equal item is replaced in its node: the count stays, and the old pointer goes back to the
  // caller through old_data.
  if (*slot != nullptr) {
    *old_data = (*slot)->data;
    (*slot)->data = data;
    return 1;
  }
  LhashNode *node = static_cast<LhashNode *>(mem_zalloc(sizeof(LhashNode)));
  if (node == nullptr) return 0;
  node->data = data;
  node->hash = h;
  *slot = node;
  lh->num_items++;
  // Runs after the node is linked, since a resize makes slot stale. A failed resize does not fail
  // the insert.
  lhash_maybe_resize(lh);
  return 1;
}

void *lhash_delete(LhashTable *lh, const void *data, lhash_hash_func_helper call_hash,
                   lhash_cmp_func_helper call_cmp) {
  LhashNode **slot = lhash_find_slot(lh, data, nullptr, call_hash, call_cmp);
  LhashNode *node = *slot;
  if (node == nullptr) return nullptr;
  *slot = node->next;
  void *ret = node->data;
  mem_free(node);
  lh->num_items--;
  lhash_maybe_resize(lh);
  return ret;
}

void lhash_doall(LhashTable *lh, void (*func)(void *item, void *arg), void *arg) {
  if (lh == nullptr) return;
  // A counter, so nested walks also hold off resizing. Once it reaches UINT32_MAX it stays there,
  // and the table no longer resizes.
  if (lh->callback_depth < UINT32_MAX) lh->callback_depth++;
  for (size_t i = 0; i < lh->num_buckets; i++) {
    for (LhashNode *cur = lh->buckets[i], *next; cur != nullptr; cur = next) {
      // Read before the call, so func may delete the item it is given.
      next = cur->next;
      func(cur->data, arg);
    }
  }
  if (lh->callback_depth < UINT32_MAX) lh->callback_depth--;
  // Catches up on resizing held back during the walk, by one doubling or halving at most.
  lhash_maybe_resize(lh);
}

void lhash_doall_typed(LhashTable *lh, void (*func)(void *item, void *arg), void *arg) {
  lhash_doall(lh, func, arg);
}

uint32_t lhash_call_hash_direct(lhash_hash_func func, const void *item) {
  return func(item);
}
int lhash_call_cmp_direct(lhash_cmp_func func, const void *a, const void *b) {
  return func(a, b);
}

}  // namespace ozm_lc
