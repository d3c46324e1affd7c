// Extra data on library objects.
#include <limits.h>
#include <stdlib.h>

#include "internal.h"
#include "ozm_lc/ex_data.h"

namespace ozm_lc {

// Lets callers attach their own pointers to library objects. Registration appends a callback
// record to the class under its write lock and returns an index, which starts after the class's
// reserved ones; each object then keeps its values in a stack addressed by that index. An ExData
// must go through ex_data_init before use, and ex_data_free_all runs the callbacks when the object
// goes.
int ex_data_new_index(ExDataClass *ex_data_class, int *out_index, long argl, void *argp,
                      CRYPTO_EX_free *free_func) {
  CRYPTO_EX_DATA_FUNCS *funcs =
      static_cast<CRYPTO_EX_DATA_FUNCS *>(mem_alloc(sizeof(CRYPTO_EX_DATA_FUNCS)));
  if (funcs == nullptr) return 0;
  funcs->argl = argl;
  funcs->argp = argp;
  funcs->free_func = free_func;

  int ret = 0;
  static_mutex_lock_write(&ex_data_class->lock);
  if (ex_data_class->meth == nullptr) ex_data_class->meth = stack_new_empty();
  if (ex_data_class->meth != nullptr) {
    size_t n = stack_count(ex_data_class->meth);
    if (n > static_cast<size_t>(INT_MAX - ex_data_class->num_reserved)) {
      OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_OVERFLOW);
    } else if (stack_push(ex_data_class->meth, funcs) != 0) {
      *out_index = static_cast<int>(n) + ex_data_class->num_reserved;
      ret = 1;
    }
  }
  static_mutex_unlock_write(&ex_data_class->lock);
  if (!ret) mem_free(funcs);
  return ret;
}

int ex_data_set(ExData *ad, int index, void *val) {
  if (index < 0) abort();  // a misuse, not a run-time condition
  if (ad->sk == nullptr) {
    ad->sk = stack_new_empty();
    if (ad->sk == nullptr) return 0;
  }
  // Pads with nulls until the slot exists: on an empty stack, index 2 pushes three nulls and then
  // fills the last.
  for (size_t i = stack_count(ad->sk); i <= static_cast<size_t>(index); i++) {
    if (stack_push(ad->sk, nullptr) == 0) return 0;
  }
  stack_set(ad->sk, static_cast<size_t>(index), val);
  return 1;
}

void *ex_data_get(const ExData *ad, int index) {
  if (index < 0 || ad->sk == nullptr) return nullptr;
  return stack_value(ad->sk, static_cast<size_t>(index));
}

void ex_data_init(ExData *ad) {
  ad->sk = nullptr;
}

void ex_data_cleanup_noop(void) {}

void ex_data_free_all(ExDataClass *ex_data_class, void *obj, ExData *ad) {
  if (ad->sk == nullptr) return;
  PointerStack *funcs = nullptr;
  static_mutex_lock_read(&ex_data_class->lock);
  size_t registered = stack_count(ex_data_class->meth);
  // Copying the list lets the callbacks run with the lock released, so one may itself register an
  // index without deadlock.
  if (registered > 0) funcs = stack_dup(ex_data_class->meth);
  static_mutex_unlock_read(&ex_data_class->lock);
  if (registered > 0 && funcs == nullptr) return;
  assert(sk_CRYPTO_EX_DATA_FUNCS_num(funcs) <=
         static_cast<size_t>(INT_MAX - ex_data_class->num_reserved));
  for (size_t i = 0; i < sk_CRYPTO_EX_DATA_FUNCS_num(funcs); i++) {
    CRYPTO_EX_DATA_FUNCS *f = sk_CRYPTO_EX_DATA_FUNCS_value(funcs, i);
    if (f->free_func == nullptr) continue;
    int index = static_cast<int>(i) + ex_data_class->num_reserved;
    // The callback runs even where this object never set a value. The stack is freed only after
    // the loop, because callbacks receive ad and may still read other slots.
    f->free_func(obj, ex_data_get(ad, index), ad, index, f->argl, f->argp);
  }
  stack_free(funcs);
  stack_free(ad->sk);
  ad->sk = nullptr;
}

}  // namespace ozm_lc
