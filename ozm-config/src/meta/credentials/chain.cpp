#include "ozm_config/meta/credentials/chain.h"

#include "ozm_tolvek_types/event.h"

namespace ozm_config::meta::credentials {

namespace ev = ozm_tolvek_types;
using ozm_credential_types::CredentialsError;
using ozm_credential_types::CredentialsResult;

CredentialsProviderChain CredentialsProviderChain::first_try_static(
    std::string_view name,
    std::shared_ptr<const ozm_credential_types::CredentialsProvider> provider) {
  auto entries = std::make_shared<Entries>();
  entries->list.push_back({name, std::move(provider)});
  return CredentialsProviderChain(std::move(entries));
}

CredentialsProviderChain CredentialsProviderChain::or_else_static(
    std::string_view name,
    std::shared_ptr<const ozm_credential_types::CredentialsProvider> provider) && {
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

// Inside the caller's span when it names one.
ozm_tolvek_async::Future<CredentialsResult> ask_in_order(
    std::shared_ptr<const CredentialsProviderChain::Entries> entries, ev::Level level,
    std::string_view target, std::string_view name) {
  std::optional<ev::Span> outer;
  std::optional<ev::Span::Entered> in;
  if (!name.empty()) {
    outer.emplace(level, target, name);
    in.emplace(*outer);
  }
  for (const auto& entry : entries->list) {
    std::optional<CredentialsResult> got;
    {
      ev::Span span(ev::Level::Debug, kChainTarget, "credentials_provider_chain",
                    ev::field("provider", ev::Verbatim{entry.name}));
      auto in = span.entered();
      auto answer = entry.provider->provide_credentials();
      if (answer.is_ready())
        got.emplace(answer.take());
      else
        got.emplace(co_await std::move(answer).future());
    }
    if (*got) {
      ev::event(ev::Level::Debug, kChainTarget, "loaded credentials",
                ev::field("provider", ev::Verbatim{entry.name}));
      co_return std::move(*got);
    }
    const CredentialsError& err = got->error();
    if (err.kind() == CredentialsError::Kind::NotLoaded) {
      ev::event(ev::Level::Debug, kChainTarget, "provider in chain did not provide credentials",
                ev::field("provider", ev::Verbatim{entry.name}),
                ev::field("context", ev::ErrorContext{err}));
      continue;
    }
    ev::event(ev::Level::Warn, kChainTarget, "provider failed to provide credentials",
              ev::field("provider", ev::Verbatim{entry.name}),
              ev::field("error", ev::ErrorContext{err}));
    co_return std::move(*got);
  }
  co_return std::unexpected(
      CredentialsError::credentials_not_loaded("no providers in chain provided credentials"));
}

}  // namespace

ozm_tolvek_async::NowOrLater<CredentialsResult> CredentialsProviderChain::provide_credentials()
    const {
  return ozm_tolvek_async::NowOrLater<CredentialsResult>::later(
      ask_in_order(entries_, ev::Level::Debug, {}, {}));
}

ozm_tolvek_async::NowOrLater<CredentialsResult>
CredentialsProviderChain::provide_credentials_in_span(ev::Level level, std::string_view target,
                                                      std::string_view name) const {
  return ozm_tolvek_async::NowOrLater<CredentialsResult>::later(
      ask_in_order(entries_, level, target, name));
}

}  // namespace ozm_config::meta::credentials
