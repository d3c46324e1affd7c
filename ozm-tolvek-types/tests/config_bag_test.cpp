/*
 * Checks the typed, layered configuration store: values are filed by C++ type in layers, and a
 * lookup walks from the interceptor state, which is the newest, back through the pushed layers.
 * Replace types yield the newest entry, append types gather items across layers, and timeouts are
 * merged field by field. An explicit unset is an entry of its own that hides older values, which
 * differs from a layer with no entry. After the hand-written cases, random operations are applied
 * both to a real bag and to a simple model, and the two must agree after each step.
 */
#include <gtest/gtest.h>

#include <utility>

#include <map>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "ozm_tolvek_types/config_bag.h"

using namespace ozm_tolvek_types;
using namespace std::chrono_literals;

namespace bag_test {

// A and B have the same shape and differ only in type, so a lookup that confused their keys would
// show up as a wrong value.
struct A {
  static constexpr StoreMode store_mode = StoreMode::Replace;
  int v;
};
void debug_fmt(DebugWriter& w, const A& a) {
  w.tuple("A").field(a.v).finish();
}
struct B {
  static constexpr StoreMode store_mode = StoreMode::Replace;
  int v;
};
void debug_fmt(DebugWriter& w, const B& b) {
  w.tuple("B").field(b.v).finish();
}
// The append mode makes repeated stores build a list instead of replacing the previous value.
struct Item {
  static constexpr StoreMode store_mode = StoreMode::Append;
  int v;
};
void debug_fmt(DebugWriter& w, const Item& i) {
  w.tuple("Item").field(i.v).finish();
}
// The unique_ptr member makes this type impossible to copy, so boxing and downcasting it prove
// that both work by moves alone.
struct MoveOnly {
  static constexpr StoreMode store_mode = StoreMode::Replace;
  std::unique_ptr<int> p;
  void debug(DebugWriter& w) const { w.raw("MoveOnly"); }
};
// More types than a layer's key bits: some share a bit.
template <int N>
struct Many {
  static constexpr StoreMode store_mode = StoreMode::Replace;
  int v;
  void debug(DebugWriter& w) const { w.tuple("Many").field(v).finish(); }
};

}  // namespace bag_test

using bag_test::A;
using bag_test::B;
using bag_test::Item;

namespace {

// The arguments follow the field order: connect, read, operation, operation attempt.
TimeoutConfig timeouts(TimeoutSetting c, TimeoutSetting r, TimeoutSetting o, TimeoutSetting a) {
  return TimeoutConfig{c, r, o, a};
}
// Unset and disabled behave differently in a merge: an unset field may be filled from an older
// layer, while a disabled one counts as decided and is kept.
const TimeoutSetting U = TimeoutSetting::unset();
const TimeoutSetting D = TimeoutSetting::disabled();
TimeoutSetting S(std::chrono::nanoseconds d) {
  return TimeoutSetting::set(d);
}

// Copies the values out in the order the bag yields them, newest first, so the result does not
// depend on the bag staying alive.
std::vector<int> items(const ConfigBag& bag) {
  std::vector<int> out;
  for (const Item* i : bag.load_items<Item>()) out.push_back(i->v);
  return out;
}

}  // namespace

// Keys are compared at compile time. An item and a vector of that item need separate keys even
// inside the same StoredValue wrapper, or the two storage modes would collide.
TEST(TolvekBag, TypeKeys) {
  static_assert(type_key<A>() == type_key<A>());
  static_assert(!(type_key<A>() == type_key<B>()));
  static_assert(!(type_key<StoredValue<Item>>() == type_key<StoredValue<std::vector<Item>>>()));
  EXPECT_EQ(type_name<A>(), "bag_test::A");
  EXPECT_EQ(type_name<std::vector<bag_test::B>>(), "std::vector<bag_test::B>");
}

TEST(TolvekBag, NewBagIsEmpty) {
  ConfigBag bag;
  EXPECT_EQ(bag.load<A>(), nullptr);
  EXPECT_TRUE(items(bag).empty());
  // With no timeout entry in any layer the merge gives all fields disabled, not all unset.
  EXPECT_EQ(bag.load_merged_timeouts(), TimeoutConfig::all_disabled());
}

TEST(TolvekBag, NewestLayerDecides) {
  ConfigBag bag;
  Layer l1("one");
  l1.store_put(A{1}).store_put(B{10});
  Layer l2("two");
  l2.store_put(A{2});
  // Push order sets the age: l2 is newer than l1, so A comes from l2 while B, absent there, is
  // found in l1.
  bag.push_layer(std::move(l1)).push_layer(std::move(l2));
  bag.push_layer(Layer("empty"));  // skipped by every lookup
  EXPECT_EQ(bag.load<A>()->v, 2);
  EXPECT_EQ(bag.load<B>()->v, 10);

  // The interceptor state outranks both pushed layers that hold A, so its value wins without
  // another push.
  bag.interceptor_state().store_put(A{3}).store_put(A{4});  // second put replaces
  EXPECT_EQ(bag.load<A>()->v, 4);
  EXPECT_EQ(bag.interceptor_state().size(), 1u);
  bag.interceptor_state().unset<A>();
  EXPECT_EQ(bag.load<A>(), nullptr);  // older layers hold values, still nothing
  // An empty optional records an unset here, which hides the B{10} still held by the oldest layer.
  bag.interceptor_state().store_or_unset<B>(std::nullopt);
  EXPECT_EQ(bag.load<B>(), nullptr);
  bag.interceptor_state().store_or_unset<B>(B{11});
  EXPECT_EQ(bag.load<B>()->v, 11);
}

TEST(TolvekBag, AppendItemsNewestFirst) {
  ConfigBag bag;
  Layer a("a");
  a.store_append(Item{1}).store_append(Item{2});  // x then y
  Layer b("b");
  b.store_append(Item{3});  // z
  bag.push_layer(std::move(a));
  {
    ConfigBag with_b;
    // The second bag takes the frozen layer that the first one already holds, then gets b on top.
    // Reading newest first gives 3 from b, then 2 and 1 from a.
    with_b.push_shared_layer(bag.frozen_layers()[0]).push_layer(std::move(b));
    EXPECT_EQ(items(with_b), (std::vector<int>{3, 2, 1}));
  }
  Layer unset("unset");
  // The marker ends the walk, so items 1 and 2 in the older layer are no longer reached.
  unset.unset<Item>();
  bag.push_layer(std::move(unset));
  EXPECT_TRUE(items(bag).empty());

  // An append after an unset in the same layer starts a new list.
  bag.interceptor_state().store_append(Item{7}).unset<Item>().store_append(Item{8});
  EXPECT_EQ(items(bag), (std::vector<int>{8}));
}

TEST(TolvekBag, MergedTimeouts) {
  // Merging starts at the newest entry and fills its unset fields from older ones. In the
  // three-layer case operation 3s comes from the newest, read 2s from the middle, and connect and
  // attempt 1s from the oldest. Two rules cut this short: a newest config with nothing set is
  // returned as it is, and an unset entry disables everything, even when a newer layer sets a
  // field.
  struct Case {
    const char* name;
    std::vector<std::optional<TimeoutConfig>> layers;  // oldest first; nullopt = unset
    TimeoutConfig want;
  } cases[] = {
      {"newer fills from older",
       {timeouts(S(5s), S(2s), U, U), timeouts(S(1s), U, U, U)},
       timeouts(S(1s), S(2s), U, U)},
      {"newer with nothing set shadows",
       {timeouts(S(5s), S(2s), S(9s), U), timeouts(U, U, U, U)},
       timeouts(U, U, U, U)},
      {"disabled field is kept",
       {timeouts(S(5s), S(2s), U, U), timeouts(S(1s), D, U, U)},
       timeouts(S(1s), D, U, U)},
      {"unset disables all",
       {timeouts(S(5s), U, U, U), std::nullopt},
       TimeoutConfig::all_disabled()},
      {"an older unset disables even a newer set",
       {std::nullopt, timeouts(U, U, S(3s), U)},
       TimeoutConfig::all_disabled()},
      {"three layers",
       {timeouts(S(1s), S(1s), S(1s), S(1s)), timeouts(U, S(2s), U, U), timeouts(U, U, S(3s), U)},
       timeouts(S(1s), S(2s), S(3s), S(1s))},
  };
  for (const auto& c : cases) {
    ConfigBag bag;
    for (const auto& l : c.layers) {
      Layer layer("t");
      // Both branches leave an entry in the layer. Skipping the store for nullopt would test a
      // missing entry instead of an explicit unset.
      if (l)
        layer.store_put(*l);
      else
        layer.unset<TimeoutConfig>();
      bag.push_layer(std::move(layer));
    }
    EXPECT_EQ(bag.load_merged_timeouts(), c.want)
        << c.name << ": " << to_debug(bag.load_merged_timeouts());
  }
  // Durations print in seconds with a fraction, so 1500ms appears as 1.5s.
  EXPECT_EQ(to_debug(timeouts(S(1500ms), U, D, U)),
            "TimeoutConfig { connect_timeout: Set(1.5s), read_timeout: Unset, operation_timeout: "
            "Disabled, operation_attempt_timeout: Unset }");
}

TEST(TolvekBag, LayerMutAndCopyOnWrite) {
  ConfigBag bag;
  Layer l("frozen");
  l.store_put(A{1});
  bag.push_layer(std::move(l));

  EXPECT_EQ(bag.interceptor_state().load_mut<A>(), nullptr);  // the layer's own entry only
  // Finds A{1} in the frozen layer, copies it into the interceptor state and returns a pointer to
  // that copy. Writing 5 through it changes what the bag loads but not the frozen layer.
  A* a = bag.copy_on_write<A>();
  ASSERT_NE(a, nullptr);
  a->v = 5;
  EXPECT_EQ(bag.load<A>()->v, 5);
  EXPECT_EQ(bag.frozen_layers()[0]->load<A>()->v, 1);  // the frozen layer is untouched
  EXPECT_EQ(bag.copy_on_write<A>(), a);                // now its own entry
  // No layer holds a B, so there is nothing to copy and the result is null.
  EXPECT_EQ(bag.copy_on_write<B>(), nullptr);
  // This replaces the entry that a points to, so a must not be used afterwards. The unset also
  // stops copy_on_write from reaching back to the frozen A{1}.
  bag.interceptor_state().unset<A>();
  EXPECT_EQ(bag.copy_on_write<A>(), nullptr);
}

TEST(TolvekBag, DebugForms) {
  // Whether a box can be cloned is fixed by how it is made, not by the type: A is copyable, yet
  // the box from make gives no clone.
  auto plain = TypeErasedBox::make(A{1});
  auto cl = TypeErasedBox::make_with_clone(A{2});
  EXPECT_EQ(to_debug(plain), "TypeErasedBox[!Clone]:A(1)");
  EXPECT_EQ(to_debug(cl), "TypeErasedBox[Clone]:A(2)");
  EXPECT_FALSE(plain.try_clone());
  ASSERT_TRUE(cl.try_clone());
  EXPECT_EQ(cl.try_clone()->downcast_ref<A>()->v, 2);

  Layer l("L");
  l.store_put(A{1});
  // A plain layer boxes its entries without clone support, while the cloneable layer below prints
  // the Clone form. The Set or ExplicitlyUnset wrapper is what is stored, so an unset entry can
  // still name its type.
  EXPECT_EQ(to_debug(l), "Layer { name: \"L\", items: [TypeErasedBox[!Clone]:Set(A(1))] }");
  Layer u(std::string("owned"));
  u.unset<B>();
  EXPECT_EQ(to_debug(freeze(std::move(u))),
            "FrozenLayer(Layer { name: \"owned\", items: "
            "[TypeErasedBox[!Clone]:ExplicitlyUnset(\"bag_test::B\")] })");
  CloneableLayer c("C");
  c.store_put(B{3});
  EXPECT_EQ(to_debug(c),
            "CloneableLayer(Layer { name: \"C\", items: [TypeErasedBox[Clone]:Set(B(3))] })");
}

TEST(TolvekBag, BoxDowncastHandsBackOnMismatch) {
  auto box = TypeErasedBox::make(bag_test::MoveOnly{std::make_unique<int>(4)});
  // The downcast consumes the box. On a type mismatch the error carries the box back, so the
  // move-only value survives and the second attempt can still take it out.
  auto wrong = std::move(box).downcast<A>();
  ASSERT_FALSE(wrong);
  auto right = std::move(wrong.error()).downcast<bag_test::MoveOnly>();
  ASSERT_TRUE(right);
  EXPECT_EQ(*right->p, 4);
}

TEST(TolvekBag, CloneableCopyIsIndependent) {
  CloneableLayer src("settings");
  src.store_put(A{1}).store_append(Item{1});
  // Copying clones the stored entries, the item list included. Later stores into the copy
  // therefore leave src with A{1} and the single item 1.
  CloneableLayer copy = src;
  copy.store_put(A{2}).store_append(Item{2});
  EXPECT_EQ(src.load<A>()->v, 1);
  EXPECT_EQ(copy.load<A>()->v, 2);
  EXPECT_EQ(copy.layer().name(), "settings");
  ConfigBag bag;
  bag.push_shared_layer(std::move(src).freeze());
  EXPECT_EQ(items(bag), (std::vector<int>{1}));
}

// The bag against a model that keeps every layer as a plain map.
namespace {

// A map creates a missing entry value-initialized, which gives the first enumerator, Set, and an
// empty list. The append step of the random test relies on this order of the enumerators.
struct ModelEntry {
  enum { Set, Unset } state;
  std::vector<int> values;  // one for replace types, the list for Item
};
using ModelLayer = std::map<int, ModelEntry>;  // 0 = A, 1 = B, 2 = Item, 3 = TimeoutConfig

struct Model {
  std::vector<ModelLayer> layers{ModelLayer{}};  // [0] is interceptor_state
  // Entries hold only ints, so a timeout config is kept here and its entry stores the index. The
  // vector only grows, which keeps older indexes valid.
  std::vector<TimeoutConfig> timeout_values;     // index stored in values[0]

  // Returns the first entry met, set or unset. An unset one must be returned too, since it hides
  // any older value.
  const ModelEntry* find(int key) const {
    for (const auto& l : layers)  // layers[0] newest, then newest frozen
      if (auto it = l.find(key); it != l.end()) return &it->second;
    return nullptr;
  }
  std::optional<int> load(int key) const {
    auto* e = find(key);
    if (!e || e->state == ModelEntry::Unset) return std::nullopt;
    return e->values[0];
  }
  std::vector<int> items() const {
    std::vector<int> out;
    for (const auto& l : layers) {
      auto it = l.find(2);
      if (it == l.end()) continue;
      // Leaves the loop rather than skipping the layer: items older than an unset are hidden.
      if (it->second.state == ModelEntry::Unset) break;
      // Values are kept in append order, so they are added in reverse: a layer holding 1 then 2
      // contributes 2, 1.
      out.insert(out.end(), it->second.values.rbegin(), it->second.values.rend());
    }
    return out;
  }
  TimeoutConfig merged() const {
    std::optional<TimeoutConfig> r;
    for (const auto& l : layers) {
      auto it = l.find(3);
      if (it == l.end()) continue;
      if (it->second.state == ModelEntry::Unset) {
        // An unset discards what newer layers gave, and the walk goes on. No older config can
        // change the result afterwards, because no field in it is unset.
        r = TimeoutConfig::all_disabled();
        continue;
      }
      const TimeoutConfig& c = timeout_values[it->second.values[0]];
      if (!r) {
        r = c;
        continue;
      }
      // A config with nothing set stays as it is, so older layers must not fill its fields.
      if (!r->has_any_set()) continue;
      TimeoutSetting* mine[] = {&r->connect_timeout, &r->read_timeout, &r->operation_timeout,
                                &r->operation_attempt_timeout};
      const TimeoutSetting* theirs[] = {&c.connect_timeout, &c.read_timeout, &c.operation_timeout,
                                        &c.operation_attempt_timeout};
      for (int i = 0; i < 4; ++i)
        if (mine[i]->is_unset()) *mine[i] = *theirs[i];
    }
    return r ? *r : TimeoutConfig::all_disabled();
  }
};

}  // namespace

// 150 types, 100 stored over three layers and 50 never: each lookup finds
// its own type's value or nothing, whatever other types share its key bit.
TEST(TolvekBag, ManyTypesSharingKeyBits) {
  constexpr int kStored = 100, kTypes = 150;
  ConfigBag bag;
  Layer older("older"), newer("newer");
  [&]<int... N>(std::integer_sequence<int, N...>) {
    auto put = [&]<int I>(std::integral_constant<int, I>) {
      if constexpr (I < kStored) {
        Layer& l = I % 3 == 0 ? older : I % 3 == 1 ? newer : bag.interceptor_state();
        l.store_put(bag_test::Many<I>{I * 7});
      }
    };
    (put(std::integral_constant<int, N>{}), ...);
  }
  (std::make_integer_sequence<int, kTypes>{});
  bag.push_layer(std::move(older));
  bag.push_layer(std::move(newer));
  int found = 0, absent = 0;
  [&]<int... N>(std::integer_sequence<int, N...>) {
    auto check = [&]<int I>(std::integral_constant<int, I>) {
      const auto* v = bag.load<bag_test::Many<I>>();
      if constexpr (I < kStored) {
        ASSERT_NE(v, nullptr) << I;
        EXPECT_EQ(v->v, I * 7) << I;
        ++found;
      } else {
        EXPECT_EQ(v, nullptr) << I;
        ++absent;
      }
    };
    (check(std::integral_constant<int, N>{}), ...);
  }
  (std::make_integer_sequence<int, kTypes>{});
  EXPECT_EQ(found, kStored);
  EXPECT_EQ(absent, kTypes - kStored);
  // The first frozen layer is the one pushed first. It holds the multiples of 3 from 0 to 99,
  // which are 34 types.
  EXPECT_EQ(bag.frozen_layers()[0]->size(), 34u);
}

TEST(TolvekBag, MatchesReferenceModel) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    // Fixed seeds make a failure repeatable, and the seed and step printed by the assertions
    // locate it.
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % n); };
    ConfigBag bag;
    Model model;
    Layer building("building");
    ModelLayer building_model;
    auto random_setting = [&] {
      switch (pick(3)) {
        case 0:
          return TimeoutSetting::unset();
        case 1:
          return TimeoutSetting::disabled();
        default:
          return TimeoutSetting::set(std::chrono::seconds(pick(4)));
      }
    };
    for (int step = 0; step < 300; ++step) {
      // Half of the steps change the live interceptor state. The others go to a layer that the bag
      // cannot see until it is pushed, so the visible state must not change at once.
      bool into_state = pick(2) == 0;
      Layer& target = into_state ? bag.interceptor_state() : building;
      ModelLayer& mtarget = into_state ? model.layers[0] : building_model;
      int v = pick(100);
      switch (pick(8)) {
        case 0:
          target.store_put(A{v});
          mtarget[0] = {ModelEntry::Set, {v}};
          break;
        case 1:
          target.store_put(B{v});
          mtarget[1] = {ModelEntry::Set, {v}};
          break;
        case 2:
          target.unset<A>();
          mtarget[0] = {ModelEntry::Unset, {}};
          break;
        case 3: {
          target.store_append(Item{v});
          auto& e = mtarget[2];
          // An append after an unset starts a fresh list, so the marker is replaced before the
          // value is added.
          if (e.state == ModelEntry::Unset) e = {ModelEntry::Set, {}};
          e.values.push_back(v);
          break;
        }
        case 4:
          target.unset<Item>();
          mtarget[2] = {ModelEntry::Unset, {}};
          break;
        case 5: {
          if (pick(4) == 0) {
            target.unset<TimeoutConfig>();
            mtarget[3] = {ModelEntry::Unset, {}};
          } else {
            // Braces evaluate their elements from left to right, so the random draws keep a fixed
            // order.
            TimeoutConfig c{random_setting(), random_setting(), random_setting(), random_setting()};
            target.store_put(c);
            model.timeout_values.push_back(c);
            mtarget[3] = {ModelEntry::Set, {static_cast<int>(model.timeout_values.size() - 1)}};
          }
          break;
        }
        default:  // push the layer being built, perhaps empty
          bag.push_layer(std::exchange(building, Layer("building")));
          // Goes in right behind the interceptor state, as the newest frozen layer. The insert may
          // reallocate and leave mtarget dangling, so nothing may use that reference after the
          // switch.
          model.layers.insert(model.layers.begin() + 1, std::exchange(building_model, {}));
      }
      const A* a = bag.load<A>();
      ASSERT_EQ(a ? std::optional<int>(a->v) : std::nullopt, model.load(0)) << seed << "/" << step;
      const B* b = bag.load<B>();
      ASSERT_EQ(b ? std::optional<int>(b->v) : std::nullopt, model.load(1)) << seed << "/" << step;
      ASSERT_EQ(items(bag), model.items()) << seed << "/" << step;
      ASSERT_EQ(bag.load_merged_timeouts(), model.merged()) << seed << "/" << step;
    }
  }
}
