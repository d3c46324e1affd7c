/*
 * Drives the pointer stack, the string hash table and the ex-data slots through their public
 * calls, and checks internal fields such as num_alloc and num_buckets to pin down when storage
 * grows or shrinks. The containers hold bare pointers, so small integers, addresses of locals and
 * string buffers serve as elements. Callbacks report back through file-level counters and a record
 * list, which a test resets just before the call it measures. The hash and ex-data callbacks
 * receive their context as an argument or find it in these globals.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "ozm_lc/err.h"
#include "ozm_lc/ex_data.h"
#include "ozm_lc/lhash.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/stack.h"

namespace ozm_lc::containers_test {
namespace {

// Elements are small integers stored in the pointers themselves.
void *P(intptr_t v) {
  // P(0) comes out as a null pointer, which the freeing test uses to plant null elements. The
  // other values must not be dereferenced.
  return reinterpret_cast<void *>(v);
}
intptr_t V(const void *p) {
  return reinterpret_cast<intptr_t>(p);
}

// Counts comparisons made through either ordering, since cmp_ints_reversed goes through cmp_ints.
// Reset it before the call whose cost is measured.
int g_compare_calls = 0;
int cmp_ints(const void *a, const void *b) {
  g_compare_calls++;
  // Yields exactly -1, 0 or 1: 2 against 3 gives -1, 3 against 3 gives 0, 3 against 2 gives 1.
  // Subtracting instead could lose the sign when an intptr_t difference is cut to int, and the
  // small range lets the reversed form negate the result without overflow.
  return V(a) < V(b) ? -1 : V(a) > V(b);
}
int cmp_ints_reversed(const void *a, const void *b) {
  return -cmp_ints(a, b);
}

// Snapshots the elements in index order through the public accessors, so one comparison checks
// both order and count and leaves the stack as it was.
std::vector<intptr_t> contents(const PointerStack *sk) {
  std::vector<intptr_t> v;
  for (size_t i = 0; i < stack_count(sk); i++) v.push_back(V(stack_value(sk, i)));
  return v;
}

TEST(StackTest, GrowthInsertDelete) {
  PointerStack *sk = stack_new_empty();
  ASSERT_NE(sk, nullptr);
  EXPECT_EQ(sk->num_alloc, 4u);
  for (intptr_t i = 1; i <= 3; i++) EXPECT_EQ(stack_push(sk, P(i)), static_cast<size_t>(i));
  EXPECT_EQ(sk->num_alloc, 4u);
  EXPECT_EQ(stack_push(sk, P(4)), 4u);  // count 3 -> 4 grows first
  // The array doubled while one of its 4 slots was still unused, so the 4 elements now sit in 8
  // slots.
  EXPECT_EQ(sk->num_alloc, 8u);
  EXPECT_EQ(stack_insert(sk, P(9), 0), 5u);
  // An index past the end appends. The stack goes from 9 1 2 3 4 to 9 1 2 3 4 8, and the unshift
  // below then puts 7 in front.
  EXPECT_EQ(stack_insert(sk, P(8), 99), 6u);
  EXPECT_EQ(stack_unshift(sk, P(7)), 7u);
  EXPECT_EQ(contents(sk), (std::vector<intptr_t>{7, 9, 1, 2, 3, 4, 8}));
  EXPECT_EQ(V(stack_delete(sk, 6)), 8);  // the last one: nothing moves
  EXPECT_EQ(V(stack_delete(sk, 1)), 9);
  // An index outside the stack changes nothing and returns null, which cannot be mistaken for an
  // element here because the stored values are nonzero.
  EXPECT_EQ(stack_delete(sk, 99), nullptr);
  // Removal by pointer finds the element itself: 7 1 2 3 4 becomes 7 1 2 4. The shift and the pop
  // then take 7 and 4 off the ends.
  EXPECT_EQ(V(stack_delete_ptr(sk, P(3))), 3);
  EXPECT_EQ(stack_delete_ptr(sk, P(42)), nullptr);
  EXPECT_EQ(V(stack_shift(sk)), 7);
  EXPECT_EQ(V(stack_pop(sk)), 4);
  EXPECT_EQ(contents(sk), (std::vector<intptr_t>{1, 2}));
  // The return value is the element just stored, not the 2 it replaces. Index 2 equals the count,
  // so the next call is refused rather than appending.
  EXPECT_EQ(V(stack_set(sk, 1, P(5))), 5);
  EXPECT_EQ(stack_set(sk, 2, P(5)), nullptr);
  EXPECT_EQ(stack_value(sk, 2), nullptr);
  stack_zero(sk);
  EXPECT_EQ(stack_count(sk), 0u);
  EXPECT_EQ(stack_shift(sk), nullptr);
  EXPECT_EQ(stack_pop(sk), nullptr);
  stack_free(sk);
  // A null stack reads as empty and refuses changes.
  EXPECT_EQ(stack_count(nullptr), 0u);
  EXPECT_EQ(stack_value(nullptr, 0), nullptr);
  // Zero can only mean failure here, because a successful insert returns the new count, which is
  // at least 1.
  EXPECT_EQ(stack_insert(nullptr, P(1), 0), 0u);
  EXPECT_EQ(stack_is_sorted(nullptr), 1);
}

TEST(StackTest, SortedFindReturnsTheFirstOfEquals) {
  PointerStack *sk = stack_new(cmp_ints);
  for (intptr_t v : {3, 2, 1, 2, 2}) stack_push(sk, P(v));
  EXPECT_FALSE(stack_is_sorted(sk));
  size_t idx = 99;
  EXPECT_TRUE(stack_find(sk, &idx, P(2), stack_call_cmp_direct));  // unsorted: linear
  EXPECT_EQ(idx, 1u);
  stack_sort(sk, stack_call_cmp_direct);
  EXPECT_EQ(contents(sk), (std::vector<intptr_t>{1, 2, 2, 2, 3}));
  EXPECT_TRUE(stack_is_sorted(sk));
  EXPECT_TRUE(stack_find(sk, &idx, P(2), stack_call_cmp_direct));
  EXPECT_EQ(idx, 1u);
  EXPECT_TRUE(stack_find(sk, &idx, P(3), stack_call_cmp_direct));
  EXPECT_EQ(idx, 4u);
  // A failed search is reported by the return value alone, so idx must not be read after it. A
  // null key is refused as well.
  EXPECT_FALSE(stack_find(sk, &idx, P(4), stack_call_cmp_direct));
  EXPECT_FALSE(stack_find(sk, &idx, nullptr, stack_call_cmp_direct));
  // Sorting again costs no comparison; a different function sorts anew.
  g_compare_calls = 0;
  stack_sort(sk, stack_call_cmp_direct);
  EXPECT_EQ(g_compare_calls, 0);
  // Installing the function already in place keeps the sorted mark. Installing another one clears
  // it, although the elements have not moved, and hands back the previous function.
  stack_set_cmp_func(sk, cmp_ints);
  EXPECT_TRUE(stack_is_sorted(sk));
  EXPECT_EQ(stack_set_cmp_func(sk, cmp_ints_reversed), cmp_ints);
  EXPECT_FALSE(stack_is_sorted(sk));
  stack_sort(sk, stack_call_cmp_direct);
  EXPECT_EQ(contents(sk), (std::vector<intptr_t>{3, 2, 2, 2, 1}));
  stack_free(sk);

  // Equal runs of every length resolve to their lowest index.
  for (int n = 1; n < 40; n++) {
    PointerStack *s = stack_new(cmp_ints);
    // Each value fills three neighbouring slots, so value k + 1 starts at index 3k. With n = 7 the
    // stack is 1 1 1 2 2 2 3 and the last k is (7 - 1) / 3 = 2, found at index 6. Values start at
    // 1 because a null key would not be found.
    for (int i = 0; i < n; i++) stack_push(s, P(i / 3 + 1));
    stack_sort(s, stack_call_cmp_direct);
    for (int k = 0; k <= (n - 1) / 3; k++) {
      ASSERT_TRUE(stack_find(s, &idx, P(k + 1), stack_call_cmp_direct));
      EXPECT_EQ(idx, static_cast<size_t>(k * 3)) << n << " " << k;
    }
    stack_free(s);
  }

  PointerStack *plain = stack_new_empty();
  // Left uninitialised because only the two addresses are used. With no comparison function on the
  // stack, the elements are not read.
  int a, b;
  stack_push(plain, &a);
  stack_push(plain, &b);
  EXPECT_TRUE(stack_find(plain, &idx, &b, stack_call_cmp_direct));  // by identity
  EXPECT_EQ(idx, 1u);
  stack_free(plain);
}

// Shared by count_free and release_copy, so it counts releases made through either one.
int g_freed = 0;
void count_free(void *) {
  g_freed++;
}
int g_copies = 0;
// Copies one byte into fresh memory, and returns null on the call that brings g_copies to 3 to
// imitate an allocation failure midway. Successful copies are owned by the new stack and go back
// through release_copy.
void *copy_failing_third(const void *p) {
  return ++g_copies == 3 ? nullptr : mem_dup_bytes(p, 1);
}
// The stack code calls back through such a forwarder, which receives the real function as an
// argument and applies it to one element. call_pred does the same for the predicate.
void *call_copy(stack_copy_func f, const void *p) {
  return f(p);
}
void release_copy(void *p) {
  g_freed++;
  mem_free(p);
}
int is_even(void *p, void *) {
  return V(p) % 2 == 0;
}
int call_pred(stack_delete_if_func f, void *p, void *d) {
  return f(p, d);
}

TEST(StackTest, FreeingCopyingAndDeleteIf) {
  PointerStack *sk = stack_new_empty();
  for (intptr_t v : {1, 0, 2, 0, 3}) stack_push(sk, P(v));
  g_freed = 0;
  // This call disposes of the stack as well as its elements, so sk is reassigned below without a
  // stack_free.
  stack_pop_free_direct(sk, count_free);
  EXPECT_EQ(g_freed, 3);  // null elements skipped

  char x[5] = {'a', 'b', 'c', 'd', 'e'};
  sk = stack_new_empty();
  stack_push(sk, &x[0]);
  stack_push(sk, nullptr);
  stack_push(sk, &x[1]);
  stack_push(sk, &x[2]);
  g_freed = g_copies = 0;
  EXPECT_EQ(stack_deep_copy(sk, call_copy, copy_failing_third, stack_call_free_func, release_copy),
            nullptr);
  EXPECT_EQ(g_copies, 3);  // the null element was not copied
  EXPECT_EQ(g_freed, 2);   // exactly the two earlier copies
  // Starting far below zero keeps the counter from reaching 3, so the same copy function now
  // succeeds for every element.
  g_copies = -100;
  PointerStack *copy =
      stack_deep_copy(sk, call_copy, copy_failing_third, stack_call_free_func, release_copy);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(stack_value(copy, 1), nullptr);
  EXPECT_EQ(*static_cast<char *>(stack_value(copy, 2)), 'b');
  // Equal content at a different address shows that the element was duplicated, not shared.
  EXPECT_NE(stack_value(copy, 2), &x[1]);
  stack_pop_free(copy, stack_call_free_func, release_copy);
  // A shallow duplicate holds the same pointers into x. Neither stack owns them, so both are
  // released with stack_free, which leaves the elements alone.
  PointerStack *dup = stack_dup(sk);
  EXPECT_EQ(stack_count(dup), 4u);
  EXPECT_EQ(stack_value(dup, 3), &x[2]);
  stack_free(dup);
  stack_free(sk);

  sk = stack_new_empty();
  for (intptr_t v = 1; v <= 9; v++) stack_push(sk, P(v));
  stack_delete_if(sk, call_pred, is_even, nullptr);
  EXPECT_EQ(contents(sk), (std::vector<intptr_t>{1, 3, 5, 7, 9}));
  stack_free(sk);
}

// Hash table over C strings.
uint32_t hash_str(const void *p) {
  return mem_hash32_str(static_cast<const char *>(p));
}
int cmp_str(const void *a, const void *b) {
  return strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}
int cmp_key(const void *key, const void *item) {
  return strcmp(static_cast<const char *>(key), static_cast<const char *>(item));
}

TEST(LhashTest, GrowsShrinksAndReplaces) {
  LhashTable *t = lhash_create(hash_str, cmp_str);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->num_buckets, 16u);
  std::vector<std::string> items;
  // All strings are built before any data() pointer is stored. Growing the vector later would move
  // the strings and leave the table with dangling pointers.
  for (int i = 0; i < 100; i++) items.push_back("item" + std::to_string(i));
  void *old;
  for (int i = 0; i < 47; i++) {
    ASSERT_TRUE(
        lhash_insert(t, &old, items[i].data(), lhash_call_hash_direct, lhash_call_cmp_direct));
    EXPECT_EQ(old, nullptr);
  }
  // 47 / 16 is 2 in integer division, which is not above the limit of 2, so the table has not
  // grown yet.
  EXPECT_EQ(t->num_buckets, 16u);
  ASSERT_TRUE(
      lhash_insert(t, &old, items[47].data(), lhash_call_hash_direct, lhash_call_cmp_direct));
  EXPECT_EQ(t->num_buckets, 32u);  // 48 / 16 = 3 > 2
  EXPECT_EQ(lhash_num_items(t), 48u);

  // Equal text at another address, so the returned pointers tell which of the two objects the
  // table holds. The insert replaces the entry and hands the old one back through old.
  std::string same = "item5";
  ASSERT_TRUE(lhash_insert(t, &old, same.data(), lhash_call_hash_direct, lhash_call_cmp_direct));
  EXPECT_EQ(old, items[5].data());
  EXPECT_EQ(lhash_num_items(t), 48u);
  EXPECT_EQ(lhash_retrieve(t, "item5", lhash_call_hash_direct, lhash_call_cmp_direct), same.data());
  // The caller supplies the hash here. It must be the one hash_str computes, or the search would
  // look in the wrong bucket.
  EXPECT_EQ(lhash_retrieve_key(t, "item7", mem_hash32_str("item7"), cmp_key), items[7].data());
  EXPECT_EQ(lhash_retrieve_key(t, "none", mem_hash32_str("none"), cmp_key), nullptr);

  for (int i = 47; i >= 31; i--) {
    EXPECT_NE(lhash_delete(t, items[i].data(), lhash_call_hash_direct, lhash_call_cmp_direct),
              nullptr);
  }
  EXPECT_EQ(t->num_buckets, 16u);  // 31 items in 32 buckets: halved
  EXPECT_EQ(lhash_delete(t, "nope", lhash_call_hash_direct, lhash_call_cmp_direct), nullptr);
  for (int i = 0; i < 31; i++) {
    const char *want = i == 5 ? same.data() : items[i].data();
    EXPECT_EQ(lhash_retrieve(t, items[i].c_str(), lhash_call_hash_direct, lhash_call_cmp_direct),
              want);
  }
  while (lhash_num_items(t) > 0) {
    for (int i = 0; i < 31; i++) {
      lhash_delete(t, items[i].c_str(), lhash_call_hash_direct, lhash_call_cmp_direct);
    }
  }
  EXPECT_EQ(t->num_buckets, 16u);  // never below 16
  lhash_free(t);
}

// Handed to the walk callback as its argument. The table is included because the callback deletes
// from it, and buckets_seen is overwritten on each visit, so it ends as the bucket count after the
// last deletion.
struct WalkState {
  LhashTable *table;
  int visited;
  size_t buckets_seen;
};

void delete_while_walking(void *item, void *arg) {
  WalkState *w = static_cast<WalkState *>(arg);
  w->visited++;
  EXPECT_EQ(lhash_delete(w->table, item, lhash_call_hash_direct, lhash_call_cmp_direct), item);
  w->buckets_seen = w->table->num_buckets;
}

TEST(LhashTest, WalkMayDeleteTheVisitedItem) {
  LhashTable *t = lhash_create(hash_str, cmp_str);
  std::vector<std::string> items;
  for (int i = 0; i < 60; i++) items.push_back("k" + std::to_string(i));
  void *old;
  for (auto &s : items)
    lhash_insert(t, &old, s.data(), lhash_call_hash_direct, lhash_call_cmp_direct);
  // The 48th insert doubled the 16 buckets, and 60 / 32 = 1 gives no reason for another step.
  ASSERT_EQ(t->num_buckets, 32u);
  WalkState w{t, 0, 0};
  lhash_doall(t, delete_while_walking, &w);
  EXPECT_EQ(w.visited, 60);
  // A resize in the middle would move items between buckets, and the walk could then skip some or
  // meet them twice.
  EXPECT_EQ(w.buckets_seen, 32u);  // no resize during the walk
  EXPECT_EQ(lhash_num_items(t), 0u);
  EXPECT_EQ(t->num_buckets, 16u);  // the resize ran once afterwards
  lhash_doall(nullptr, delete_while_walking, &w);
  lhash_free(t);
  lhash_free(nullptr);
}

struct Freed {
  void *parent;
  void *value;
  int index;
  long argl;
  void *argp;
};
// Filled in callback order, so the positions checked below also verify the order of release.
std::vector<Freed> g_ex_freed;
void record_ex_free(void *parent, void *ptr, ExData *, int index, long argl, void *argp) {
  g_ex_freed.push_back({parent, ptr, index, argl, argp});
}

TEST(ExDataTest, IndexesValuesAndRelease) {
  static ExDataClass plain = EX_DATA_CLASS_INIT;
  static ExDataClass reserved = EX_DATA_CLASS_INIT_WITH_APP_DATA;
  int idx = -1;
  ASSERT_TRUE(ex_data_new_index(&plain, &idx, 0, nullptr, nullptr));
  EXPECT_EQ(idx, 0);
  ASSERT_TRUE(ex_data_new_index(&plain, &idx, 0, nullptr, nullptr));
  EXPECT_EQ(idx, 1);
  // This class keeps slot 0 for application data, so the first index it hands out is 1. Numbering
  // is separate for each class.
  ASSERT_TRUE(ex_data_new_index(&reserved, &idx, 0, nullptr, nullptr));
  EXPECT_EQ(idx, 1);

  static ExDataClass cls = EX_DATA_CLASS_INIT;
  int a, b;
  int tag;
  ASSERT_TRUE(ex_data_new_index(&cls, &a, 11, &tag, record_ex_free));
  ASSERT_TRUE(ex_data_new_index(&cls, &b, 22, nullptr, nullptr));  // no callback
  ExData ad;
  ex_data_init(&ad);
  EXPECT_EQ(ex_data_get(&ad, 0), nullptr);
  int value;
  // The call takes no class, so an index that was not registered is accepted. Slots 0 to 4 are
  // padded with null, which makes the count 6.
  ASSERT_TRUE(ex_data_set(&ad, 5, &value));
  EXPECT_EQ(stack_count(ad.sk), 6u);
  for (int i = 0; i < 5; i++) EXPECT_EQ(ex_data_get(&ad, i), nullptr);
  EXPECT_EQ(ex_data_get(&ad, 5), &value);
  EXPECT_EQ(ex_data_get(&ad, -1), nullptr);
  EXPECT_EQ(ex_data_get(&ad, 6), nullptr);
  ASSERT_TRUE(ex_data_set(&ad, a, &value));
  int late;
  ASSERT_TRUE(ex_data_new_index(&cls, &late, 33, nullptr, record_ex_free));  // after the values
  g_ex_freed.clear();
  int parent;
  ex_data_free_all(&cls, &parent, &ad);
  // Three indexes are registered but b has no callback. The one added late still gets its call,
  // with a null value.
  ASSERT_EQ(g_ex_freed.size(), 2u);
  EXPECT_EQ(g_ex_freed[0].parent, &parent);
  EXPECT_EQ(g_ex_freed[0].value, &value);
  EXPECT_EQ(g_ex_freed[0].index, a);
  EXPECT_EQ(g_ex_freed[0].argl, 11);
  EXPECT_EQ(g_ex_freed[0].argp, &tag);
  EXPECT_EQ(g_ex_freed[1].index, late);
  EXPECT_EQ(g_ex_freed[1].value, nullptr);
  EXPECT_EQ(ad.sk, nullptr);
  g_ex_freed.clear();
  ExData never;
  ex_data_init(&never);
  ex_data_free_all(&cls, &parent, &never);  // nothing set: no callback
  EXPECT_TRUE(g_ex_freed.empty());
  // A negative index ends the process instead of returning false. The death test runs it in a
  // child process, so this one carries on.
  EXPECT_DEATH(ex_data_set(&never, -1, nullptr), "");
}

}  // namespace
}  // namespace ozm_lc::containers_test
