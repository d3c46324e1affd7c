// PointerStack: the growable array of untyped pointers.
//
//   PointerStack *sk = stack_new_empty();
//   if (sk == nullptr || stack_push(sk, item) == 0) ...;   // 0 means failure
//   for (size_t i = 0; i < stack_count(sk); i++) use(stack_value(sk, i));
//   stack_pop_free_direct(sk, release_item);                // or stack_free
//
// The stack never owns its elements unless a freeing call is asked to free
// them. A null stack reads as empty everywhere, and every change to it fails.
// Callbacks go through adapters (the typed view's converter plus the user's
// function), so the untyped code never calls a user function directly.
#ifndef OZM_LC_STACK_H
#define OZM_LC_STACK_H

#include "ozm_lc/base.h"

namespace ozm_lc {

typedef int (*stack_cmp_func)(const void *a, const void *b);
typedef void (*stack_free_func)(void *element);
typedef void *(*stack_copy_func)(const void *element);
typedef int (*stack_delete_if_func)(void *element, void *data);

typedef int (*stack_cmp_adapter)(stack_cmp_func cmp, const void *a, const void *b);
typedef void (*stack_free_adapter)(stack_free_func free_func, void *element);
typedef void *(*stack_copy_adapter)(stack_copy_func copy_func, const void *element);
typedef int (*stack_delete_if_adapter)(stack_delete_if_func func, void *element, void *data);

struct PointerStack {
  size_t num;
  void **data;
  int sorted;
  size_t num_alloc;
  stack_cmp_func comp;
};

PointerStack *stack_new(stack_cmp_func comp) OZM_LC_SYMBOL(stack_new);
PointerStack *stack_new_empty(void) OZM_LC_SYMBOL(stack_new_empty);
size_t stack_count(const PointerStack *sk) OZM_LC_SYMBOL(stack_count);
void *stack_value(const PointerStack *sk, size_t i) OZM_LC_SYMBOL(stack_value);
void *stack_set(PointerStack *sk, size_t i, void *value) OZM_LC_SYMBOL(stack_set);
void stack_zero(PointerStack *sk) OZM_LC_SYMBOL(stack_zero);
void stack_free(PointerStack *sk) OZM_LC_SYMBOL(stack_free);
void stack_pop_free(PointerStack *sk, stack_free_adapter call, stack_free_func free_func)
    OZM_LC_SYMBOL(stack_pop_free);
void stack_pop_free_direct(PointerStack *sk, stack_free_func free_func)
    OZM_LC_SYMBOL(stack_pop_free_direct);
void stack_call_free_func(stack_free_func free_func, void *element)
    OZM_LC_SYMBOL(stack_call_free_func);
int stack_call_cmp_direct(stack_cmp_func cmp, const void *a, const void *b)
    OZM_LC_SYMBOL(stack_call_cmp_direct);
// New count, or 0 on failure.
size_t stack_insert(PointerStack *sk, void *p, size_t where) OZM_LC_SYMBOL(stack_insert);
size_t stack_push(PointerStack *sk, void *p) OZM_LC_SYMBOL(stack_push);
size_t stack_unshift(PointerStack *sk, void *p) OZM_LC_SYMBOL(stack_unshift);
void *stack_delete(PointerStack *sk, size_t where) OZM_LC_SYMBOL(stack_delete);
void *stack_delete_ptr(PointerStack *sk, const void *p) OZM_LC_SYMBOL(stack_delete_ptr);
void *stack_shift(PointerStack *sk) OZM_LC_SYMBOL(stack_shift);
void *stack_pop(PointerStack *sk) OZM_LC_SYMBOL(stack_pop);
void stack_delete_if(PointerStack *sk, stack_delete_if_adapter call, stack_delete_if_func func,
                     void *data) OZM_LC_SYMBOL(stack_delete_if);
// 1 when found (first match, the lowest index among equals when sorted).
int stack_find(const PointerStack *sk, size_t *out_index, const void *p, stack_cmp_adapter call)
    OZM_LC_SYMBOL(stack_find);
int stack_is_sorted(const PointerStack *sk) OZM_LC_SYMBOL(stack_is_sorted);
void stack_sort(PointerStack *sk, stack_cmp_adapter call) OZM_LC_SYMBOL(stack_sort);
stack_cmp_func stack_set_cmp_func(PointerStack *sk, stack_cmp_func comp)
    OZM_LC_SYMBOL(stack_set_cmp_func);
PointerStack *stack_dup(const PointerStack *sk) OZM_LC_SYMBOL(stack_dup);
PointerStack *stack_deep_copy(const PointerStack *sk, stack_copy_adapter call_copy,
                              stack_copy_func copy_func, stack_free_adapter call_free,
                              stack_free_func free_func) OZM_LC_SYMBOL(stack_deep_copy);

}  // namespace ozm_lc

#endif  // OZM_LC_STACK_H
