/*
 * Writes debug text for layers and timeout settings, copies a layer item by item, and merges the
 * timeout configs stored across a bag. The debug methods nest: a wrapper hands its inner layer to
 * the writer, and that layer lists its own items. The merge walks the layers through a callback
 * that gathers one result as it goes.
 */
#include "ozm_tolvek_types/config_bag.h"

namespace ozm_tolvek_types {

void Layer::debug(DebugWriter& w) const {
  w.raw("Layer { name: ").quoted(name()).raw(", items: ");
  auto list = w.list();
  for (const auto& box : items_) list.entry(box);
  list.finish();
  w.raw(" }");
}

void FrozenLayer::debug(DebugWriter& w) const {
  w.tuple("FrozenLayer").field(*layer_).finish();
}

// The member starts with an empty name because both name and items are filled in here. A box whose
// try_clone gives nothing is left out, so the copy ends up shorter and the size comparison reports
// it.
CloneableLayer::CloneableLayer(const CloneableLayer& o) : inner_(std::string()) {
  // A static name stays the same static text; an owned one is copied.
  inner_.name_ = o.inner_.name_;
  inner_.items_.reserve(o.inner_.items_.size());
  for (const auto& box : o.inner_.items_)
    if (auto copy = box.try_clone()) inner_.insert(std::move(*copy));
  invariant_if(inner_.items_.size() != o.inner_.items_.size(),
               "only cloneable types can be inserted");
}

void CloneableLayer::debug(DebugWriter& w) const {
  w.tuple("CloneableLayer").field(inner_).finish();
}

void TimeoutSetting::debug(DebugWriter& w) const {
  switch (state_) {
    case State::Disabled:
      w.raw("Disabled");
      break;
    case State::Unset:
      w.raw("Unset");
      break;
    // The duration d_ is written in this state alone.
    case State::Set:
      w.tuple("Set").field(d_).finish();
      break;
  }
}

void TimeoutConfig::debug(DebugWriter& w) const {
  w.record("TimeoutConfig")
      .field("connect_timeout", connect_timeout)
      .field("read_timeout", read_timeout)
      .field("operation_timeout", operation_timeout)
      .field("operation_attempt_timeout", operation_attempt_timeout)
      .finish();
}

// The first value visited wins for each setting. If the first config has a connect timeout of 3 s
// and an unset read timeout, and the next has 5 s and 2 s, the result is 3 s and 2 s.
TimeoutConfig ConfigBag::load_merged_timeouts() const {
  std::optional<TimeoutConfig> result;
  layer_walk<TimeoutConfig>([&](const StoredValue<TimeoutConfig>& e) {
    const TimeoutConfig* c = e.get();
    if (!c) {
      result = TimeoutConfig::all_disabled();
    } else if (!result) {
      result = *c;
    } else if (result->has_any_set()) {
      auto fill = [](TimeoutSetting& mine, const TimeoutSetting& older) {
        if (mine.is_unset()) mine = older;
      };
      fill(result->connect_timeout, c->connect_timeout);
      fill(result->read_timeout, c->read_timeout);
      fill(result->operation_timeout, c->operation_timeout);
      fill(result->operation_attempt_timeout, c->operation_attempt_timeout);
    }
    return true;
  });
  // With no stored entry the callback never assigns a result, so the fallback is all_disabled().
  return result ? *result : TimeoutConfig::all_disabled();
}

}  // namespace ozm_tolvek_types
