#include "ozm_config/meta/credentials/chain.h"

#include "ozm_tolvek_types/event.h"

namespace ozm_config::meta::credentials {

namespace ev = ozm_tolvek_types;
using ozm_credential_types::CredentialsError;
using ozm_credential_types::CredentialsResult;

CredentialsProviderChain CredentialsProviderChain::first_try_static(
    std::string_view name,
    std::shared_ptr<const ozm_credential_types::CredentialsProvider> provider) {
  // Default-initialised: make_shared would clear the block's bytes first.
  auto entries = std::make_shared_for_overwrite<Entries>();
  entries->list.push_back({name, std::move(provider)});
  return CredentialsProviderChain(std::move(entries));
}

namespace {

// A block of its own with the same entries, the names the old block owned
// copied into it.
std::shared_ptr<CredentialsProviderChain::Entries> own_copy(
    const CredentialsProviderChain::Entries& from) {
  auto to = std::make_shared<CredentialsProviderChain::Entries>();
  to->list = from.list;
  for (auto& e : to->list)
    for (const std::string& owned : from.names)
      if (e.name.data() == owned.data() && e.name.size() == owned.size()) {
        e.name = to->names.emplace_front(owned);
        break;
      }
  return to;
}

}  // namespace

CredentialsProviderChain CredentialsProviderChain::or_else_static(
    std::string_view name,
    std::shared_ptr<const ozm_credential_types::CredentialsProvider> provider) && {
  // A chain is a value: its block grows in place only while no other copy,
  // load or caller shares it.
  if (entries_.use_count() != 1) entries_ = own_copy(*entries_);
  entries_->list.push_back({name, std::move(provider)});
  return CredentialsProviderChain(std::move(entries_));
}

CredentialsProviderChain CredentialsProviderChain::first_try(
    std::string name, std::shared_ptr<const ozm_credential_types::CredentialsProvider> provider) {
  auto chain = first_try_static({}, std::move(provider));
  chain.entries_->list.back().name = chain.entries_->names.emplace_front(std::move(name));
  return chain;
}

CredentialsProviderChain CredentialsProviderChain::or_else(
    std::string name,
    std::shared_ptr<const ozm_credential_types::CredentialsProvider> provider) && {
  auto chain = std::move(*this).or_else_static({}, std::move(provider));
  chain.entries_->list.back().name = chain.entries_->names.emplace_front(std::move(name));
  return chain;
}

void CredentialsProviderChain::debug(ozm_tolvek_types::DebugWriter& w) const {
  auto r = w.record("CredentialsProviderChain");
  std::string list = "[";
  for (const auto& e : entries_->list) {
    if (list.size() > 1) list += ", ";
    list += "(";
    ev::write_quoted(list, e.name);
    list += ", " + ev::to_debug(*e.provider) + ")";
  }
  list += "]";
  r.field_raw("providers", list).finish();
}

namespace {

using Answer = ozm_tolvek_async::NowOrLater<CredentialsResult>;
using Entries = CredentialsProviderChain::Entries;

ev::HeldSpan entry_turn(const CredentialsProviderChain::Entry& entry) {
  return ev::HeldSpan(ev::Level::Debug, kChainTarget, "credentials_provider_chain",
                      ev::field("provider", ev::Verbatim{entry.name}));
}

// The event that tells why the search ends with this entry's answer or
// goes on. Out of line, and only called with a sink installed: its fields
// are built only then.
[[gnu::noinline]] void tell(const CredentialsProviderChain::Entry& entry,
                            const CredentialsResult& got) {
  if (got) {
    ev::event(ev::Level::Debug, kChainTarget, "loaded credentials",
              ev::field("provider", ev::Verbatim{entry.name}));
    return;
  }
  const CredentialsError& err = got.error();
  if (err.kind() == CredentialsError::Kind::NotLoaded) {
    ev::event(ev::Level::Debug, kChainTarget, "provider in chain did not provide credentials",
              ev::field("provider", ev::Verbatim{entry.name}),
              ev::field("context", ev::ErrorContext{err}));
    return;
  }
  ev::event(ev::Level::Warn, kChainTarget, "provider failed to provide credentials",
            ev::field("provider", ev::Verbatim{entry.name}),
            ev::field("error", ev::ErrorContext{err}));
}

// Whether the search ends with this entry's answer, with the event that
// tells why.
bool ends_here(const CredentialsProviderChain::Entry& entry, const CredentialsResult& got) {
  if (ev::event_sink()) tell(entry, got);
  return got || got.error().kind() != CredentialsError::Kind::NotLoaded;
}

CredentialsResult none_provided() {
  return std::unexpected(
      CredentialsError::credentials_not_loaded("no providers in chain provided credentials"));
}

// The search from the entry at `at`, whose answer comes later, with the
// caller's span and that entry's turn still entered.
ozm_tolvek_async::Future<CredentialsResult> ask_from(
    std::shared_ptr<const Entries> entries, std::size_t at, std::optional<ev::HeldSpan> outer,
    ev::HeldSpan turn, ozm_tolvek_async::Future<CredentialsResult> first) {
  // Left when the search ends, not when the frame goes.
  std::optional<ev::HeldSpan> in_outer = std::move(outer);
  CredentialsResult got = co_await std::move(first);
  turn.end();
  if (ends_here(entries->list[at], got)) co_return got;
  for (std::size_t i = at + 1; i < entries->list.size(); ++i) {
    const auto& entry = entries->list[i];
    {
      ev::HeldSpan in = entry_turn(entry);
      auto answer = entry.provider->provide_credentials();
      if (answer.is_ready()) {
        got = answer.take();
      } else {
        auto later = std::move(answer).future();
        got = co_await std::move(later);
      }
    }
    if (ends_here(entry, got)) co_return got;
  }
  co_return none_provided();
}

// Inside `outer`, the caller's span when it names one. The entries that
// answer at once are asked here; a coroutine takes over at the first that
// does not, and only it takes a share of the entries and the span.
Answer ask_in_order(const std::shared_ptr<Entries>& entries, ev::HeldSpan* outer) {
  for (std::size_t i = 0; i < entries->list.size(); ++i) {
    const auto& entry = entries->list[i];
    ev::HeldSpan turn = entry_turn(entry);
    auto answer = entry.provider->provide_credentials();
    if (!answer.is_ready()) {
      std::optional<ev::HeldSpan> held;
      if (outer) held.emplace(std::move(*outer));
      return Answer::later(
          ask_from(entries, i, std::move(held), std::move(turn), std::move(answer).future()));
    }
    CredentialsResult got = answer.take();
    turn.end();
    if (ends_here(entry, got)) return Answer::ready(std::move(got));
  }
  return Answer::ready(none_provided());
}

}  // namespace

ozm_tolvek_async::NowOrLater<CredentialsResult> CredentialsProviderChain::provide_credentials()
    const {
  return ask_in_order(entries_, nullptr);
}

ozm_tolvek_async::NowOrLater<CredentialsResult>
CredentialsProviderChain::provide_credentials_in_span(ev::Level level, std::string_view target,
                                                      std::string_view name) const {
  if (name.empty()) return ask_in_order(entries_, nullptr);
  // Left when the search ends: here, or in the coroutine it moves into.
  ev::HeldSpan outer(level, target, name);
  return ask_in_order(entries_, &outer);
}

}  // namespace ozm_config::meta::credentials
