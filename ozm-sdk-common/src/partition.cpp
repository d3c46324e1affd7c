/*
 * Loads a JSON document of partitions and finds the partition that a region belongs to.
 * PackagePartitions::get triggers load_partitions_json once, which picks a custom file or the
 * built-in text and hands it to parse_partitions_json. The nested readers there share one token
 * stream, and each must leave it just behind the value it read, or the next reader starts in the
 * wrong place. partition_from_json then checks each parsed entry for completeness.
 * partition_for_region works on the finished resolver and lays a region's own settings over the
 * partition's outputs.
 */
#include "ozm_sdk_common/partition.h"

#include "ozm_sdk_common/json_read.h"
#include "ozm_tolvek_runtime_api/client/errors.h"
#include "ozm_tolvek_types/event.h"
#include "ozm_tolvek_types/utf8.h"
#include "ozm_types/fs.h"

namespace ozm_sdk_common {

using ozm_tolvek_json::DeserializeError;
using ozm_tolvek_json::JsonNext;
using ozm_tolvek_json::JsonTokenKind;
using ozm_tolvek_json::PeekableJsonTokens;

void PartitionOutputOverride::debug(DebugWriter& w) const {
  w.record("PartitionOutputOverride")
      .field("name", name)
      .field("dns_suffix", dns_suffix)
      .field("dual_stack_dns_suffix", dual_stack_dns_suffix)
      .field("supports_fips", supports_fips)
      .field("supports_dual_stack", supports_dual_stack)
      .field("implicit_global_region", implicit_global_region)
      .finish();
}

void PartitionOutput::debug(DebugWriter& w) const {
  w.record("PartitionOutput")
      .field("name", name)
      .field("dns_suffix", dns_suffix)
      .field("dual_stack_dns_suffix", dual_stack_dns_suffix)
      .field("supports_fips", supports_fips)
      .field("supports_dual_stack", supports_dual_stack)
      .field("implicit_global_region", implicit_global_region)
      .finish();
}

void RegionRegex::debug(DebugWriter& w) const {
  w.tuple("Regex").field(pattern()).finish();
}

void PartitionMetadata::debug(DebugWriter& w) const {
  // Sorted, so the form does not depend on the hash order.
  std::map<std::string, PartitionOutputOverride> sorted(regions.begin(), regions.end());
  w.record("PartitionMetadata")
      .field("id", id)
      .field("region_regex", region_regex)
      .field("regions", sorted)
      .field("outputs", outputs)
      .finish();
}

void PartitionResolver::debug(DebugWriter& w) const {
  w.record("PartitionResolver").field("partitions", partitions).finish();
}

PartitionError::PartitionError(std::string text, std::optional<std::string> cause)
    : text_(std::move(text)) {
  if (cause) cause_.emplace(std::move(*cause));
}

// The cause is shown as its plain text, not as a nested error.
void PartitionError::debug(DebugWriter& w) const {
  std::optional<std::string> cause;
  if (cause_) cause = cause_->text();
  w.record("PartitionError").field("text", text_).field("cause", cause).finish();
}

// Turns a parse result with optional parts into one where every output field is set. The checks
// stop at the first gap, so outputs lacking both dnsSuffix and supportsFIPS report only "missing
// dnsSuffix". The regions are not checked, since a partition may list none.
std::expected<PartitionMetadata, PartitionError> partition_from_json(ParsedPartition parsed) {
  if (!parsed.id) return std::unexpected(PartitionError("id must be defined"));
  if (!parsed.region_regex) return std::unexpected(PartitionError("region regex must be defined"));
  if (!parsed.outputs) return std::unexpected(PartitionError("outputs must be defined"));
  auto& o = *parsed.outputs;
  const char* missing = !o.name                     ? "missing name"
                        : !o.dns_suffix             ? "missing dnsSuffix"
                        : !o.dual_stack_dns_suffix  ? "missing dual_stackDnsSuffix"
                        : !o.supports_fips          ? "missing supports fips"
                        : !o.supports_dual_stack    ? "missing supportsDualstack"
                        : !o.implicit_global_region ? "missing implicitGlobalRegion"
                                                    : nullptr;
  if (missing) return std::unexpected(PartitionError("missing fields on outputs", missing));
  return PartitionMetadata{
      std::move(*parsed.id), std::move(*parsed.region_regex), std::move(parsed.regions),
      PartitionOutput{std::move(*o.name), std::move(*o.dns_suffix),
                      std::move(*o.dual_stack_dns_suffix), *o.supports_fips, *o.supports_dual_stack,
                      std::move(*o.implicit_global_region)}};
}

// Searches in three passes over all partitions: a region listed by name, then a matching pattern,
// then the partition with id "ozm". Separate passes let a listed name in a later partition beat a
// pattern in an earlier one. Within a pass the first hit wins, so document order matters. nullopt
// comes back, with a diagnostic, only when all three fail.
std::optional<ResolvedPartition> partition_for_region(const PartitionResolver& resolver,
                                                      std::string_view region,
                                                      RuleDiagnostics& diag) {
  const PartitionMetadata* chosen = nullptr;
  const PartitionOutputOverride* over = nullptr;
  // The maps are keyed by std::string: one key serves every lookup.
  const std::string key(region);
  for (const auto& p : resolver.partitions) {
    if (p.regions.empty()) continue;
    if (auto it = p.regions.find(key); it != p.regions.end()) {
      chosen = &p;
      // Set only for a region listed by name; a partition found by pattern or by the fallback id
      // uses its base outputs unchanged.
      over = &it->second;
      break;
    }
  }
  if (!chosen) {
    for (const auto& p : resolver.partitions) {
      if (p.region_regex.matches(region)) {
        chosen = &p;
        break;
      }
    }
  }
  if (!chosen) {
    for (const auto& p : resolver.partitions) {
      if (p.id == "ozm") {
        chosen = &p;
        break;
      }
    }
  }
  if (!chosen) {
    diag.report_diagnostic("no OZM partition!");
    return std::nullopt;
  }
  const PartitionOutput& base = chosen->outputs;
  // Picks field by field: a region entry that sets only dnsSuffix takes that from the entry and
  // everything else from the base. An explicit empty string still counts as set. The views point
  // at strings held by the resolver, not at temporaries.
  auto text = [&](const std::optional<std::string>& o, const std::string& b) -> std::string_view {
    return o ? std::string_view(*o) : std::string_view(b);
  };
  ResolvedPartition r;
  r.name = over ? text(over->name, base.name) : base.name;
  r.dns_suffix = over ? text(over->dns_suffix, base.dns_suffix) : base.dns_suffix;
  r.dual_stack_dns_suffix = over ? text(over->dual_stack_dns_suffix, base.dual_stack_dns_suffix)
                                 : base.dual_stack_dns_suffix;
  // The condition asks whether the override holds a value, not whether it is true, so an explicit
  // false replaces a base of true.
  r.supports_fips = over && over->supports_fips ? *over->supports_fips : base.supports_fips;
  r.supports_dual_stack =
      over && over->supports_dual_stack ? *over->supports_dual_stack : base.supports_dual_stack;
  r.implicit_global_region = over ? text(over->implicit_global_region, base.implicit_global_region)
                                  : base.implicit_global_region;
  return r;
}

namespace {

using Fail = std::unexpected<BoxError>;

std::expected<std::optional<bool>, DeserializeError> read_optional_bool(PeekableJsonTokens& t) {
  JsonNext n = t.next();
  if (!n) return std::unexpected(std::move(n.error()));
  if (*n && (*n)->kind == JsonTokenKind::ValueBool) return (*n)->boolean;
  if (*n && (*n)->kind == JsonTokenKind::ValueNull) return std::nullopt;
  return std::unexpected(DeserializeError::custom("expected ValueBool or ValueNull"));
}

std::expected<void, DeserializeError> expect_start_object(PeekableJsonTokens& t) {
  JsonNext n = t.next();
  if (!n) return std::unexpected(std::move(n.error()));
  if (*n && (*n)->kind == JsonTokenKind::StartObject) return {};
  return std::unexpected(DeserializeError::custom("expected start object"));
}

// Reads both a region entry and a partition's "outputs", which share the same keys. Every field is
// optional at this stage; partition_from_json later demands them all for outputs. Unlike
// parse_partition, it consumes the opening brace itself.
std::expected<PartitionOutputOverride, DeserializeError> parse_output_override(
    PeekableJsonTokens& t) {
  if (auto s = expect_start_object(t); !s) return std::unexpected(std::move(s.error()));
  PartitionOutputOverride o;
  while (true) {
    JsonNext n = t.next();
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n && (*n)->kind == JsonTokenKind::EndObject) return o;
    if (!*n || (*n)->kind != JsonTokenKind::ObjectKey)
      return std::unexpected(expected_key_or_end(*n));
    auto key = unescape_key((*n)->str);
    if (!key) return std::unexpected(std::move(key.error()));
    // k is a view of key, so key has to stay alive for the whole iteration.
    std::string_view k = key->view();
    // At most one of text and flag is set, because the key names do not overlap. They select both
    // the field to fill and the kind of value to accept.
    std::optional<std::string>* text = k == "name"                   ? &o.name
                                       : k == "dnsSuffix"            ? &o.dns_suffix
                                       : k == "dualStackDnsSuffix"   ? &o.dual_stack_dns_suffix
                                       : k == "implicitGlobalRegion" ? &o.implicit_global_region
                                                                     : nullptr;
    std::optional<bool>* flag = k == "supportsFIPS"        ? &o.supports_fips
                                : k == "supportsDualStack" ? &o.supports_dual_stack
                                                           : nullptr;
    // Null leaves the field empty, just as an absent key does. When a key is repeated the last
    // value wins, so a later null clears an earlier value.
    if (text) {
      auto v = token_to_optional_string(t.next());
      if (!v) return std::unexpected(std::move(v.error()));
      *text = std::move(*v);
    } else if (flag) {
      auto v = read_optional_bool(t);
      if (!v) return std::unexpected(std::move(v.error()));
      *flag = *v;
    } else if (auto s = ozm_tolvek_json::json_skip_value(t); !s) {
      return std::unexpected(std::move(s.error()));
    }
  }
}

// Expects an object that maps region names to override entries, and consumes its opening brace
// itself. A null in its place is an error, not an empty map.
std::expected<RegionMap, DeserializeError> parse_regions(PeekableJsonTokens& t) {
  if (auto s = expect_start_object(t); !s) return std::unexpected(std::move(s.error()));
  RegionMap regions;
  while (true) {
    JsonNext n = t.next();
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n && (*n)->kind == JsonTokenKind::EndObject) return regions;
    if (!*n || (*n)->kind != JsonTokenKind::ObjectKey)
      return std::unexpected(expected_key_or_end(*n));
    auto key = unescape_key((*n)->str);
    if (!key) return std::unexpected(std::move(key.error()));
    auto entry = parse_output_override(t);
    if (!entry) return std::unexpected(std::move(entry.error()));
    // A region listed twice keeps its last entry as a whole; the two are not merged.
    regions.insert_or_assign(std::string(key->view()), std::move(*entry));
  }
}

// The caller must already have consumed the opening brace: parse_partition_array takes it while
// looking for the end of the array. This reads on through the matching closing brace.
std::expected<PartitionMetadata, BoxError> parse_partition(PeekableJsonTokens& t) {
  ParsedPartition p;
  while (true) {
    JsonNext n = t.next();
    if (!n) return Fail(std::move(n.error()));
    if (*n && (*n)->kind == JsonTokenKind::EndObject) break;
    if (!*n || (*n)->kind != JsonTokenKind::ObjectKey) return Fail(expected_key_or_end(*n));
    auto key = unescape_key((*n)->str);
    if (!key) return Fail(std::move(key.error()));
    std::string_view k = key->view();
    if (k == "id") {
      auto v = token_to_optional_string(t.next());
      if (!v) return Fail(std::move(v.error()));
      p.id = std::move(*v);
    } else if (k == "regionRegex") {
      auto v = token_to_optional_string(t.next());
      if (!v) return Fail(std::move(v.error()));
      // A null pattern clears any earlier one, so partition_from_json then reports it as missing.
      // A pattern that does not compile fails at once instead.
      if (!*v) {
        p.region_regex.reset();
      } else {
        p.region_regex = RegionRegex::compile(**v);
        if (!p.region_regex) return Fail(DeserializeError::custom("invalid regex"));
      }
    } else if (k == "regions") {
      auto v = parse_regions(t);
      if (!v) return Fail(std::move(v.error()));
      p.regions = std::move(*v);
    } else if (k == "outputs") {
      auto v = parse_output_override(t);
      if (!v) return Fail(std::move(v.error()));
      p.outputs = std::move(*v);
    } else if (auto s = ozm_tolvek_json::json_skip_value(t); !s) {
      return Fail(std::move(s.error()));
    }
  }
  // Completeness can be judged only after the closing brace, as the keys may come in any order.
  auto done = partition_from_json(std::move(p));
  if (!done) return Fail(std::move(done.error()));
  return std::move(*done);
}

// An empty array gives an empty list. One bad partition fails the whole array; the ones already
// read are discarded.
std::expected<std::vector<PartitionMetadata>, BoxError> parse_partition_array(
    PeekableJsonTokens& t) {
  JsonNext n = t.next();
  if (!n) return Fail(std::move(n.error()));
  if (!*n || (*n)->kind != JsonTokenKind::StartArray)
    return Fail(DeserializeError::custom("expected start array"));
  std::vector<PartitionMetadata> out;
  while (true) {
    JsonNext e = t.next();
    if (!e) return Fail(std::move(e.error()));
    if (*e && (*e)->kind == JsonTokenKind::EndArray) return out;
    if (!*e || (*e)->kind != JsonTokenKind::StartObject)
      return Fail(DeserializeError::custom("expected start object"));
    auto p = parse_partition(t);
    if (!p) return Fail(std::move(p.error()));
    out.push_back(std::move(*p));
  }
}

}  // namespace

// Accepts a single top-level object and skips keys other than "partitions". The end of the
// document is checked before the missing array, so extra tokens are reported first when both
// apply.
std::expected<PartitionResolver, BoxError> parse_partitions_json(std::string_view document) {
  PeekableJsonTokens t(document);
  if (auto s = expect_document_start(t); !s) return Fail(std::move(s.error()));
  // Optional so that a missing key, which is an error, differs from an empty array, which is
  // accepted and yields a resolver without partitions.
  std::optional<std::vector<PartitionMetadata>> partitions;
  while (true) {
    JsonNext n = t.next();
    if (!n) return Fail(std::move(n.error()));
    if (*n && (*n)->kind == JsonTokenKind::EndObject) break;
    if (!*n || (*n)->kind != JsonTokenKind::ObjectKey) return Fail(expected_key_or_end(*n));
    auto key = unescape_key((*n)->str);
    if (!key) return Fail(std::move(key.error()));
    if (key->view() == "partitions") {
      auto v = parse_partition_array(t);
      if (!v) return Fail(std::move(v.error()));
      // A repeated "partitions" key replaces the earlier list rather than adding to it.
      partitions = std::move(*v);
    } else if (auto s = ozm_tolvek_json::json_skip_value(t); !s) {
      return Fail(std::move(s.error()));
    }
  }
  if (auto s = expect_document_end(t); !s) return Fail(std::move(s.error()));
  if (!partitions) return Fail(DeserializeError::custom("did not find partitions array"));
  return PartitionResolver{std::move(*partitions)};
}

// A path in the environment variable replaces the built-in document entirely. If that file cannot
// be read, is not UTF-8 or does not parse, the error is returned; there is no fallback to the
// built-in one.
std::expected<PartitionResolver, BoxError> load_partitions_json(std::string_view log_target,
                                                                const ozm_types::Env& env) {
  namespace ev = ozm_tolvek_types;
  using ozm_tolvek_runtime_api::ContextAttachedError;
  ozm_types::EnvValue v = env.get("TOLVEK_CLIENT_SDK_CUSTOM_PARTITION");
  // Any result other than a string leads to the built-in document.
  if (const auto* path = std::get_if<std::string>(&v)) {
    ev::event(ev::Level::Debug, log_target,
              [&] { return "loading custom partitions located at " + *path; });
    auto text = ozm_types::read_file_now(*path);
    if (!text) {
      return Fail(ContextAttachedError("should be able to read a custom partition JSON",
                                       BoxError(std::move(text.error()))));
    }
    // Checked before parsing, so bad bytes are reported as a read problem rather than as invalid
    // JSON.
    if (!ozm_tolvek_types::is_valid_utf8(*text)) {
      return Fail(ContextAttachedError("should be able to read a custom partition JSON",
                                       BoxError::text("stream did not contain valid UTF-8")));
    }
    auto parsed = parse_partitions_json(*text);
    if (!parsed) return Fail(ContextAttachedError("valid JSON", std::move(parsed.error())));
    return std::move(*parsed);
  }
  ev::event(ev::Level::Debug, log_target, "loading default partitions");
  auto parsed = parse_partitions_json(kBuiltinPartitionsJson);
  if (!parsed) return Fail(ContextAttachedError("valid JSON", std::move(parsed.error())));
  return std::move(*parsed);
}

// The first call loads and later calls return the stored result, so changes to the environment or
// the file after that have no effect. A failure is stored as well and is not retried. Concurrent
// first callers wait in call_once until loaded_ is filled, which is why it can be dereferenced
// without a check. The reference is valid as long as this object lives.
const std::expected<PartitionResolver, std::string>& PackagePartitions::get() const {
  std::call_once(once_, [this] {
    auto r = load_partitions_json(target_, ozm_types::Env::real());
    if (r)
      loaded_.emplace(std::move(*r));
    else
      loaded_.emplace(std::unexpected(ozm_tolvek_types::error_with_sources(r.error())));
  });
  return *loaded_;
}

}  // namespace ozm_sdk_common
