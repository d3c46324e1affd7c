// Partitions: which group of regions a region name belongs to, and the DNS
// suffixes and capabilities of that group, read from a partitions document.
//
//   static const PackagePartitions partitions("ozm_sdk_sso::endpoint_lib");
//   const auto& loaded = partitions.get();      // loads once per process
//   if (!loaded) return fail(loaded.error());   // the load's message
//   RuleDiagnostics diag;
//   auto p = partition_for_region(*loaded, "eu-west-1", diag);
//   p->dns_suffix;   // a view into `*loaded`
//
// A resolver copy shares the compiled region patterns with the original;
// resolution only reads, so one resolver serves any number of threads.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ozm_tolvek_json/json.h"
#include "ozm_tolvek_types/debug.h"
#include "ozm_tolvek_types/error.h"
#include "ozm_types/env.h"
#include "platform/regex.h"

namespace ozm_sdk_common {

using ozm_tolvek_types::BoxError;
using ozm_tolvek_types::DebugWriter;

struct PartitionOutputOverride {
  std::optional<std::string> name;
  std::optional<std::string> dns_suffix;
  std::optional<std::string> dual_stack_dns_suffix;
  std::optional<bool> supports_fips;
  std::optional<bool> supports_dual_stack;
  std::optional<std::string> implicit_global_region;

  void debug(DebugWriter& w) const;
};

struct PartitionOutput {
  std::string name;
  std::string dns_suffix;
  std::string dual_stack_dns_suffix;
  bool supports_fips = false;
  bool supports_dual_stack = false;
  std::string implicit_global_region;

  void debug(DebugWriter& w) const;
};

// A compiled pattern over region names; copies share the compiled form.
class RegionRegex {
 public:
  static std::optional<RegionRegex> compile(std::string_view pattern);
  // A search: anchors in the pattern decide whether the whole text must match.
  bool matches(std::string_view region) const;
  const std::string& pattern() const;
  void debug(DebugWriter& w) const;  // Regex("^cn\\-...")

 private:
  explicit RegionRegex(platform::Regex re) : re_(std::move(re)) {}
  platform::Regex re_;
};

using RegionMap = std::unordered_map<std::string, PartitionOutputOverride>;

struct ParsedPartition {
  std::optional<std::string> id;
  std::optional<PartitionOutputOverride> outputs;
  RegionMap regions;
  std::optional<RegionRegex> region_regex;
};

struct PartitionMetadata {
  std::string id;
  RegionRegex region_regex;
  RegionMap regions;
  PartitionOutput outputs;

  void debug(DebugWriter& w) const;
};

struct PartitionResolver {
  std::vector<PartitionMetadata> partitions;

  void debug(DebugWriter& w) const;
};

// Views into the resolver that answered; valid while that resolver lives.
struct ResolvedPartition {
  std::string_view name;
  std::string_view dns_suffix;
  std::string_view dual_stack_dns_suffix;
  bool supports_fips = false;
  bool supports_dual_stack = false;
  std::string_view implicit_global_region;
};

// The last diagnostic of one rule evaluation; a new one drops the one before.
class RuleDiagnostics {
 public:
  void report_diagnostic(std::string text) { last_.emplace(BoxError::text(std::move(text))); }
  std::optional<BoxError> take() { return std::exchange(last_, std::nullopt); }
  bool empty() const { return !last_; }

 private:
  std::optional<BoxError> last_;
};

// "missing fields on outputs" with the missing field ("missing name") as
// its source, or one of the "... must be defined" texts alone.
class PartitionError final : public ozm_tolvek_types::Error {
 public:
  explicit PartitionError(std::string text, std::optional<std::string> cause = std::nullopt);
  void display(std::string& out) const override { out += text_; }
  void debug(DebugWriter& w) const override;
  const ozm_tolvek_types::Error* source() const override { return cause_ ? &*cause_ : nullptr; }

 private:
  std::string text_;
  std::optional<ozm_tolvek_types::TextError> cause_;
};

std::expected<PartitionMetadata, PartitionError> partition_from_json(ParsedPartition parsed);

// Explicit region entries of every partition first, then the patterns in
// list order, then the partition "ozm"; without one, "no OZM partition!"
// goes to `diag` and the answer is empty.
std::optional<ResolvedPartition> partition_for_region(const PartitionResolver& resolver,
                                                      std::string_view region,
                                                      RuleDiagnostics& diag);

// A reader error keeps its own kind and offset; a rejected partition is a
// `PartitionError`.
std::expected<PartitionResolver, BoxError> parse_partitions_json(std::string_view document);

// The document named by TOLVEK_CLIENT_SDK_CUSTOM_PARTITION (a file path),
// else the built-in one; the two debug events go to `log_target`.
std::expected<PartitionResolver, BoxError> load_partitions_json(std::string_view log_target,
                                                                const ozm_types::Env& env);

extern const std::string_view kBuiltinPartitionsJson;

// One package's process-wide partitions: loaded on the first `get`, once,
// never again; a failed load is kept as its message, which every endpoint
// resolution of that package then fails with.
class PackagePartitions {
 public:
  explicit PackagePartitions(std::string_view log_target) : target_(log_target) {}
  PackagePartitions(const PackagePartitions&) = delete;
  PackagePartitions& operator=(const PackagePartitions&) = delete;

  const std::expected<PartitionResolver, std::string>& get() const;

 private:
  std::string_view target_;
  mutable std::once_flag once_;
  mutable std::optional<std::expected<PartitionResolver, std::string>> loaded_;
};

}  // namespace ozm_sdk_common
