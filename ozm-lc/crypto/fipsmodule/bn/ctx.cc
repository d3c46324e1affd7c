// The scratch pool: frames of temporaries that keep their storage between
// uses, with a sticky failure so deep call chains unwind instead of working
// on half-built numbers.

#include "fipsmodule/bn/internal.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

namespace {

// The pool's records, in the order they were first taken.
struct NumberStack {
  // The stack owns these records. Growing moves the array of pointers and not the records, so a
  // BigNum already handed out keeps its address.
  BigNum **items;
  size_t count;
  size_t capacity;
};

NumberStack *bn_stack_new(void) {
  return static_cast<NumberStack *>(mem_zalloc(sizeof(NumberStack)));
}

int bn_stack_push_bn(NumberStack *s, BigNum *bn) {
  if (s->count == s->capacity) {
    size_t cap = s->capacity == 0 ? 16 : s->capacity * 2;
    void *grown = mem_realloc(s->items, cap * sizeof(BigNum *));
    if (grown == nullptr) return 0;
    s->items = static_cast<BigNum **>(grown);
    s->capacity = cap;
  }
  s->items[s->count++] = bn;
  return 1;
}

void bn_stack_pop_free(NumberStack *s) {
  if (s == nullptr) return;
  for (size_t i = 0; i < s->count; i++) bn_release(s->items[i]);
  mem_free(s->items);
  mem_free(s);
}

void bn_stack_init(BnFrameStack *st) {
  st->entries = nullptr;
  st->depth = 0;
  st->capacity = 0;
}

void bn_stack_release(BnFrameStack *st) {
  mem_free(st->entries);
}

int bn_stack_push(BnFrameStack *st, size_t count) {
  if (st->depth == st->capacity) {
    size_t cap = st->capacity == 0 ? 32 : st->capacity * 3 / 2;
    // Capacity runs 32, 48, 72 and so on. The first test catches a product that wrapped, and the
    // limit keeps cap * sizeof(size_t) within size_t.
    if (cap <= st->capacity || cap > (static_cast<size_t>(1) << 61) - 1) return 0;
    void *grown = mem_realloc(st->entries, cap * sizeof(size_t));
    if (grown == nullptr) return 0;
    st->entries = static_cast<size_t *>(grown);
    st->capacity = cap;
  }
  st->entries[st->depth++] = count;
  return 1;
}

size_t bn_stack_pop(BnFrameStack *st) {
  BN_CHECK(st->depth > 0);
  return st->entries[--st->depth];
}

}  // namespace

BnScratchPool *bn_ctx_alloc(void) {
  BnScratchPool *pool = static_cast<BnScratchPool *>(mem_zalloc(sizeof(BnScratchPool)));
  if (pool == nullptr) return nullptr;
  bn_stack_init(&pool->frames);
  return pool;
}

BnScratchPool *bn_ctx_alloc_alias(void) {
  return bn_ctx_alloc();
}

void bn_ctx_release(BnScratchPool *pool) {
  if (pool == nullptr) return;
  // A count above zero means some frame is still open. After an error it may stay above zero,
  // because closing a frame then does nothing.
  BN_CHECK(pool->used == 0 || pool->error);
  bn_stack_pop_free(static_cast<NumberStack *>(pool->numbers));
  bn_stack_release(&pool->frames);
  mem_free(pool);
}

// Saves the current used count, which marks where the frame's temporaries begin. Failure is not
// returned but stored, and the next bn_ctx_take reports it, so callers need to check only the
// pointers they take.
void bn_ctx_open_frame(BnScratchPool *pool) {
  if (pool->error) return;
  if (!bn_stack_push(&pool->frames, pool->used)) {
    pool->error = 1;
    pool->defer_error = 1;
  }
}

BigNum *bn_ctx_take(BnScratchPool *pool) {
  if (pool->error) {
    // The failed open is reported once; later calls return null without adding another error.
    if (pool->defer_error) {
      OZM_PUT_ERROR(BN, OZM_BN_R_TOO_MANY_TEMPORARY_VARIABLES);
      pool->defer_error = 0;
    }
    return nullptr;
  }
  if (pool->numbers == nullptr) {
    pool->numbers = bn_stack_new();
    if (pool->numbers == nullptr) {
      pool->error = 1;
      return nullptr;
    }
  }
  NumberStack *s = static_cast<NumberStack *>(pool->numbers);
  // Records from used up to count are left over from closed frames and are handed out again before
  // a new one is made.
  if (pool->used == s->count) {
    BigNum *bn = bn_alloc();
    if (bn == nullptr || !bn_stack_push_bn(s, bn)) {
      OZM_PUT_ERROR(BN, OZM_BN_R_TOO_MANY_TEMPORARY_VARIABLES);
      bn_release(bn);
      pool->error = 1;
      return nullptr;
    }
  }
  BigNum *bn = s->items[pool->used];
  bn_set_zero(bn);
  pool->used++;
  return bn;
}

void bn_ctx_close_frame(BnScratchPool *pool) {
  // A failed pool pushes no frames, so popping has to stop as well to keep opens and closes
  // matched.
  if (pool->error) return;
  // Gives back what was taken since the matching open. Those pointers must not be used any more,
  // as the next take hands out the same records.
  pool->used = bn_stack_pop(&pool->frames);
}

}  // namespace ozm_lc
