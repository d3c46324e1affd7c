// PointerStack.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "../internal.h"
#include "ozm_lc/stack.h"

namespace ozm_lc {

// Implements a growable array of untyped pointers with an optional comparison function. The stack
// does not own its elements: deleting, zeroing or stack_free only forgets them, while
// stack_pop_free also releases them. The sorted flag says that the array is in comp order;
// inserting or changing the function clears it, stack_sort sets it, and stack_find uses it to
// choose between a linear and a binary search. Callbacks run through adapters that receive the
// generic function pointer with its arguments. Nothing here takes a lock, so threads sharing a
// stack must do so themselves.
PointerStack *stack_new(stack_cmp_func comp) {
  PointerStack *sk = static_cast<PointerStack *>(mem_zalloc(sizeof(PointerStack)));
  if (sk == nullptr) return nullptr;
  // Starting with four slots means the doubling in stack_insert never begins at zero.
  sk->data = static_cast<void **>(mem_calloc(4, sizeof(void *)));
  if (sk->data == nullptr) {
    mem_free(sk);
    return nullptr;
  }
  sk->comp = comp;
  sk->num_alloc = 4;
  return sk;
}

PointerStack *stack_new_empty(void) {
  return stack_new(nullptr);
}

size_t stack_count(const PointerStack *sk) {
  return sk == nullptr ? 0 : sk->num;
}

// Null is returned both for a bad index and for a stored null, so callers that store nulls must
// compare with stack_count.
void *stack_value(const PointerStack *sk, size_t i) {
  if (sk == nullptr || i >= sk->num) return nullptr;
  return sk->data[i];
}

void *stack_set(PointerStack *sk, size_t i, void *value) {
  if (sk == nullptr || i >= sk->num) return nullptr;
  return sk->data[i] = value;
}

void stack_zero(PointerStack *sk) {
  if (sk == nullptr || sk->num == 0) return;
  memset(sk->data, 0, sizeof(void *) * sk->num);
  sk->num = 0;
  sk->sorted = 0;
}

void stack_free(PointerStack *sk) {
  if (sk == nullptr) return;
  mem_free(sk->data);
  mem_free(sk);
}

void stack_call_free_func(stack_free_func free_func, void *element) {
  free_func(element);
}
int stack_call_cmp_direct(stack_cmp_func cmp, const void *a, const void *b) {
  return cmp(a, b);
}

void stack_pop_free(PointerStack *sk, stack_free_adapter call, stack_free_func free_func) {
  if (sk == nullptr) return;
  for (size_t i = 0; i < sk->num; i++) {
    // Null elements are skipped, so free_func need not accept them.
    if (sk->data[i] != nullptr) call(free_func, sk->data[i]);
  }
  stack_free(sk);
}

void stack_pop_free_direct(PointerStack *sk, stack_free_func free_func) {
  stack_pop_free(sk, stack_call_free_func, free_func);
}

// Returns the new count, so 0 means failure. A position at or past the end appends.
size_t stack_insert(PointerStack *sk, void *p, size_t where) {
  if (sk == nullptr) return 0;
  if (sk->num >= INT_MAX) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_OVERFLOW);
    return 0;
  }
  // Grows while one slot is still free: with num_alloc 4, the fourth insertion already doubles the
  // array to 8.
  if (sk->num + 1 >= sk->num_alloc) {
    size_t new_alloc = sk->num_alloc * 2;
    size_t bytes = new_alloc * sizeof(void *);
    // The divisions detect wraparound in the doubling and in the byte count. If doubling does not
    // fit, one extra slot is tried, and if that overflows too the insertion fails with the stack
    // unchanged.
    if (new_alloc / 2 != sk->num_alloc || bytes / sizeof(void *) != new_alloc) {
      new_alloc = sk->num_alloc + 1;
      bytes = new_alloc * sizeof(void *);
      if (new_alloc < sk->num_alloc || bytes / sizeof(void *) != new_alloc) return 0;
    }
    // Kept apart from sk->data until it is known to be good, because a failed reallocation leaves
    // the old array in place.
    void **grown = static_cast<void **>(mem_realloc(sk->data, bytes));
    if (grown == nullptr) return 0;
    sk->data = grown;
    sk->num_alloc = new_alloc;
  }
  if (where < sk->num) {
    memmove(&sk->data[where + 1], &sk->data[where], sizeof(void *) * (sk->num - where));
    sk->data[where] = p;
  } else {
    sk->data[sk->num] = p;
  }
  sk->num++;
  sk->sorted = 0;
  return sk->num;
}

size_t stack_push(PointerStack *sk, void *p) {
  assert(sk != nullptr);
  return stack_insert(sk, p, sk->num);
}

size_t stack_unshift(PointerStack *sk, void *p) {
  return stack_insert(sk, p, 0);
}

// Returns the element to the caller without freeing it. The rest keep their order, so the sorted
// flag stays valid.
void *stack_delete(PointerStack *sk, size_t where) {
  if (sk == nullptr || where >= sk->num) return nullptr;
  void *ret = sk->data[where];
  if (where != sk->num - 1) {
    memmove(&sk->data[where], &sk->data[where + 1], sizeof(void *) * (sk->num - where - 1));
  }
  sk->num--;
  return ret;
}

// Compares addresses, not contents through comp, and removes only the first match.
void *stack_delete_ptr(PointerStack *sk, const void *p) {
  if (sk == nullptr) return nullptr;
  for (size_t i = 0; i < sk->num; i++) {
    if (sk->data[i] == p) return stack_delete(sk, i);
  }
  return nullptr;
}

void *stack_shift(PointerStack *sk) {
  if (sk == nullptr || sk->num == 0) return nullptr;
  return stack_delete(sk, 0);
}

void *stack_pop(PointerStack *sk) {
  if (sk == nullptr || sk->num == 0) return nullptr;
  return stack_delete(sk, sk->num - 1);
}

void stack_delete_if(PointerStack *sk, stack_delete_if_adapter call, stack_delete_if_func func,
                     void *data) {
  if (sk == nullptr) return;
  // Compacts in place: kept never gets ahead of i, so no unread element is overwritten. Survivors
  // keep their order. Dropped elements are not freed here, so that is left to the callback or its
  // caller.
  size_t kept = 0;
  for (size_t i = 0; i < sk->num; i++) {
    if (!call(func, sk->data[i], data)) sk->data[kept++] = sk->data[i];
  }
  sk->num = kept;
}

int stack_find(const PointerStack *sk, size_t *out_index, const void *p, stack_cmp_adapter call) {
  if (sk == nullptr) return 0;
  // Without a comparison function the pointers themselves are compared, and a null p can match a
  // stored null.
  if (sk->comp == nullptr) {
    for (size_t i = 0; i < sk->num; i++) {
      if (sk->data[i] == p) {
        if (out_index != nullptr) *out_index = i;
        return 1;
      }
    }
    return 0;
  }
  if (p == nullptr) return 0;
  if (!stack_is_sorted(sk)) {
    for (size_t i = 0; i < sk->num; i++) {
      if (call(sk->comp, p, sk->data[i]) == 0) {
        if (out_index != nullptr) *out_index = i;
        return 1;
      }
    }
    return 0;
  }
  size_t lo = 0, hi = sk->num;
  while (lo < hi) {
    // Takes the lower middle, so that mid + 1 < hi whenever more than one element is left. A match
    // then sets hi to mid + 1, which shrinks the range but keeps the match, and so the first of
    // several equals is found. With four equal elements, hi goes 4, 2, 1 and index 0 is returned.
    size_t mid = lo + (hi - lo - 1) / 2;
    assert(lo <= mid && mid < hi);
    int r = call(sk->comp, p, sk->data[mid]);
    if (r > 0) {
      lo = mid + 1;
    } else if (r < 0) {
      hi = mid;
    } else {
      if (hi - lo == 1) {
        if (out_index != nullptr) *out_index = mid;
        return 1;
      }
      assert(mid + 1 < hi);
      hi = mid + 1;
    }
  }
  assert(lo == hi);
  return 0;
}

int stack_is_sorted(const PointerStack *sk) {
  if (sk == nullptr) return 1;
  // With a comparison function, zero or one element counts as sorted even if the flag is clear.
  return sk->sorted || (sk->comp != nullptr && sk->num < 2);
}

namespace {
struct SortContext {
  stack_cmp_adapter call;
  stack_cmp_func comp;
};

int stack_call_cmp_func(const void *a, const void *b, void *arg) {
  const SortContext *ctx = static_cast<const SortContext *>(arg);
  // qsort_r passes the addresses of array slots, so one dereference yields the stored pointers
  // that comp expects.
  const void *x = *static_cast<const void *const *>(a);
  const void *y = *static_cast<const void *const *>(b);
  return ctx->call(ctx->comp, x, y);
}
}  // namespace

void stack_sort(PointerStack *sk, stack_cmp_adapter call) {
  if (sk == nullptr || sk->comp == nullptr || sk->sorted) return;
  if (sk->num > 1) {
    SortContext ctx = {call, sk->comp};
    qsort_r(sk->data, sk->num, sizeof(void *), stack_call_cmp_func, &ctx);
  }
  sk->sorted = 1;
}

stack_cmp_func stack_set_cmp_func(PointerStack *sk, stack_cmp_func comp) {
  stack_cmp_func old = sk->comp;
  // An order made by another function is worthless to the new one; setting the same function again
  // keeps the flag.
  if (sk->comp != comp) sk->sorted = 0;
  sk->comp = comp;
  return old;
}

PointerStack *stack_dup(const PointerStack *sk) {
  if (sk == nullptr) return nullptr;
  PointerStack *ret = static_cast<PointerStack *>(mem_zalloc(sizeof(PointerStack)));
  if (ret == nullptr) return nullptr;
  // Copies the whole capacity and not just num entries, so that num_alloc is also true of the new
  // array. The elements themselves are shared with the source.
  ret->data = static_cast<void **>(mem_dup_bytes(sk->data, sizeof(void *) * sk->num_alloc));
  if (ret->data == nullptr) {
    mem_free(ret);
    return nullptr;
  }
  ret->num = sk->num;
  ret->sorted = sk->sorted;
  ret->num_alloc = sk->num_alloc;
  ret->comp = sk->comp;
  return ret;
}

PointerStack *stack_deep_copy(const PointerStack *sk, stack_copy_adapter call_copy,
                              stack_copy_func copy_func, stack_free_adapter call_free,
                              stack_free_func free_func) {
  PointerStack *ret = stack_dup(sk);
  if (ret == nullptr) return nullptr;
  for (size_t i = 0; i < ret->num; i++) {
    if (ret->data[i] == nullptr) continue;
    ret->data[i] = call_copy(copy_func, ret->data[i]);
    if (ret->data[i] == nullptr) {
      // Slots from i + 1 on still hold the source's pointers from stack_dup, so only those before
      // i are copies that may be freed.
      for (size_t j = 0; j < i; j++) {
        if (ret->data[j] != nullptr) call_free(free_func, ret->data[j]);
      }
      stack_free(ret);
      return nullptr;
    }
  }
  return ret;
}

}  // namespace ozm_lc
