// Extra data: callers' own pointers hung on library objects by index.
//
//   static ExDataClass g_rsa_ex_data = EX_DATA_CLASS_INIT;       // one per kind
//   int idx;
//   ex_data_new_index(&g_rsa_ex_data, &idx, 0, nullptr, my_free);
//   ex_data_set(&key->ex_data, idx, mine);
//   ex_data_get(&key->ex_data, idx);
//   ex_data_free_all(&g_rsa_ex_data, key, &key->ex_data);    // when the key goes
//
// Indexes are never released; a class with reserved indexes numbers its first
// registered index after them.
#ifndef OZM_LC_EX_DATA_H
#define OZM_LC_EX_DATA_H

#include "ozm_lc/base.h"
#include "ozm_lc/stack.h"
#include "ozm_lc/thread.h"

namespace ozm_lc {

struct ExData {
  PointerStack *sk;
};

// (parent, value or null, the object's ExData, index, argl, argp).
typedef void CRYPTO_EX_free(void *parent, void *ptr, ExData *ad, int index, long argl, void *argp);

struct CRYPTO_EX_DATA_FUNCS {
  long argl;
  void *argp;
  CRYPTO_EX_free *free_func;
};

struct ExDataClass {
  CRYPTO_STATIC_MUTEX lock;
  PointerStack *meth;
  uint8_t num_reserved;
};

#define EX_DATA_CLASS_INIT \
  { CRYPTO_STATIC_MUTEX_INIT, nullptr, 0 }
#define EX_DATA_CLASS_INIT_WITH_APP_DATA \
  { CRYPTO_STATIC_MUTEX_INIT, nullptr, 1 }

int ex_data_new_index(ExDataClass *ex_data_class, int *out_index, long argl, void *argp,
                      CRYPTO_EX_free *free_func) OZM_LC_SYMBOL(ex_data_new_index);
// Aborts on a negative index.
int ex_data_set(ExData *ad, int index, void *val) OZM_LC_SYMBOL(ex_data_set);
void *ex_data_get(const ExData *ad, int index) OZM_LC_SYMBOL(ex_data_get);
void ex_data_init(ExData *ad) OZM_LC_SYMBOL(ex_data_init);
void ex_data_cleanup_noop(void) OZM_LC_SYMBOL(ex_data_cleanup_noop);
void ex_data_free_all(ExDataClass *ex_data_class, void *obj, ExData *ad)
    OZM_LC_SYMBOL(ex_data_free_all);

// Typed forms over the function records.
static inline size_t sk_CRYPTO_EX_DATA_FUNCS_num(const PointerStack *sk) {
  return stack_count(sk);
}
static inline CRYPTO_EX_DATA_FUNCS *sk_CRYPTO_EX_DATA_FUNCS_value(const PointerStack *sk,
                                                                  size_t i) {
  return static_cast<CRYPTO_EX_DATA_FUNCS *>(stack_value(sk, i));
}

}  // namespace ozm_lc

#endif  // OZM_LC_EX_DATA_H
