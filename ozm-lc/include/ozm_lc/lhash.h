// LhashTable: a chained hash table of caller-owned item pointers.
//
//   LhashTable *t = lhash_create(hash_item, compare_items);
//   void *old;
//   lhash_insert(t, &old, item, call_hash, call_compare);  // old: replaced item or null
//   lhash_retrieve(t, probe, call_hash, call_compare);
//   lhash_free(t);                                          // items are not freed
//
// call_hash and call_compare are the typed front end's trampolines that turn
// the stored function pointers back into typed calls. A walk (lhash_doall)
// may delete the item it visits; no resize happens until the walk ends.
#ifndef OZM_LC_LHASH_H
#define OZM_LC_LHASH_H

#include "ozm_lc/base.h"

namespace ozm_lc {

typedef uint32_t (*lhash_hash_func)(const void *item);
typedef int (*lhash_cmp_func)(const void *a, const void *b);
typedef uint32_t (*lhash_hash_func_helper)(lhash_hash_func func, const void *item);
typedef int (*lhash_cmp_func_helper)(lhash_cmp_func func, const void *a, const void *b);

struct LhashNode {
  void *data;
  LhashNode *next;
  uint32_t hash;
};

struct LhashTable {
  size_t num_items;
  LhashNode **buckets;
  size_t num_buckets;
  uint32_t callback_depth;
  lhash_cmp_func comp;
  lhash_hash_func hash;
};

LhashTable *lhash_create(lhash_hash_func hash, lhash_cmp_func comp) OZM_LC_SYMBOL(lhash_create);
void lhash_free(LhashTable *lh) OZM_LC_SYMBOL(lhash_free);
size_t lhash_num_items(const LhashTable *lh) OZM_LC_SYMBOL(lhash_num_items);
void *lhash_retrieve(const LhashTable *lh, const void *data, lhash_hash_func_helper call_hash,
                     lhash_cmp_func_helper call_cmp) OZM_LC_SYMBOL(lhash_retrieve);
// Looks up by a key that is not itself an item; |key_hash| must equal the
// hash the table computes for the matching item.
void *lhash_retrieve_key(const LhashTable *lh, const void *key, uint32_t key_hash,
                         int (*cmp_key)(const void *key, const void *value))
    OZM_LC_SYMBOL(lhash_retrieve_key);
int lhash_insert(LhashTable *lh, void **old_data, void *data, lhash_hash_func_helper call_hash,
                 lhash_cmp_func_helper call_cmp) OZM_LC_SYMBOL(lhash_insert);
void *lhash_delete(LhashTable *lh, const void *data, lhash_hash_func_helper call_hash,
                   lhash_cmp_func_helper call_cmp) OZM_LC_SYMBOL(lhash_delete);
void lhash_doall(LhashTable *lh, void (*func)(void *item, void *arg), void *arg)
    OZM_LC_SYMBOL(lhash_doall);
void lhash_doall_typed(LhashTable *lh, void (*func)(void *item, void *arg), void *arg)
    OZM_LC_SYMBOL(lhash_doall_typed);

// Trampolines for tables whose functions take the items as they are.
uint32_t lhash_call_hash_direct(lhash_hash_func func, const void *item)
    OZM_LC_SYMBOL(lhash_call_hash_direct);
int lhash_call_cmp_direct(lhash_cmp_func func, const void *a, const void *b)
    OZM_LC_SYMBOL(lhash_call_cmp_direct);

}  // namespace ozm_lc

#endif  // OZM_LC_LHASH_H
