/*
 * Covers the partition data behind endpoint selection: parsing the document, finding the partition
 * for a region, and choosing between the built-in document and a custom file. A lookup tries
 * listed regions first, then patterns, then the partition named "ozm", and leaves a diagnostic if
 * all three fail. PackagePartitions does the load once and keeps the result or its error message.
 * Tests that change the process environment run in child processes, so the others never see the
 * change.
 */
#include "ozm_sdk_common/partition.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ozm_tolvek_types/debug.h"

namespace ozm_sdk_common {
namespace {

// Gives "parsed" on success, so a document that should have failed shows up as a plain text
// mismatch.
std::string parse_error(std::string_view doc) {
  auto r = parse_partitions_json(doc);
  if (r) return "parsed";
  return ozm_tolvek_types::error_with_sources(r.error());
}

// A complete outputs member without surrounding braces, ready to be joined with other members. It
// is valid on its own, so a test that uses it fails for no other reason.
constexpr std::string_view kOutputs =
    R"("outputs":{"name":"p","dnsSuffix":"p.example","dualStackDnsSuffix":"dual.p.example",)"
    R"("supportsFIPS":true,"supportsDualStack":false,"implicitGlobalRegion":"p-east-1"})";

// Puts the members into the single partition of an otherwise complete document; the caller leaves
// out the braces.
std::string doc_with(std::string_view partition_body) {
  return std::string(R"({"partitions":[{)") + std::string(partition_body) + "}]}";
}

TEST(PartitionsDocument, BuiltinHasEightPartitionsInOrder) {
  auto r = parse_partitions_json(kBuiltinPartitionsJson);
  ASSERT_TRUE(r) << ozm_tolvek_types::error_with_sources(r.error());
  // The order is part of the contract, because the first partition that matches wins. The number
  // is the count of listed regions.
  const std::vector<std::pair<std::string, std::size_t>> want = {
      {"ozm", 36},      {"ozm-cn", 3},    {"ozm-eusc", 1},  {"ozm-iso", 3},
      {"ozm-iso-b", 2}, {"ozm-iso-e", 2}, {"ozm-iso-f", 3}, {"ozm-us-gov", 3}};
  ASSERT_EQ(r->partitions.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& p = r->partitions[i];
    EXPECT_EQ(p.id, want[i].first);
    EXPECT_EQ(p.regions.size(), want[i].second) << p.id;
    EXPECT_EQ(p.outputs.name, p.id);
    EXPECT_TRUE(p.outputs.supports_fips);
    EXPECT_NE(p.outputs.dns_suffix, p.outputs.dual_stack_dns_suffix);
    // Every listed ordinary region matches its own pattern and no other.
    for (const auto& [region, over] : p.regions) {
      // In the built-in data a listed region serves as a name to match and changes none of the
      // outputs checked here.
      EXPECT_FALSE(over.name || over.dns_suffix || over.supports_fips) << region;
      // The "-global" names, such as "ozm-global", are not shaped like regions and match no
      // pattern, so they are found through their entry alone.
      bool global = region == p.id + "-global";
      for (const auto& q : r->partitions)
        EXPECT_EQ(q.region_regex.matches(region), !global && &q == &p) << region << " " << q.id;
    }
    // The region that stands in for global use has to be one the partition itself lists.
    EXPECT_TRUE(p.regions.contains(p.outputs.implicit_global_region)) << p.id;
  }
  // Only the two partitions meant to share suffixes do.
  EXPECT_EQ(r->partitions[0].outputs.dns_suffix, r->partitions[7].outputs.dns_suffix);
  EXPECT_EQ(r->partitions[0].outputs.dual_stack_dns_suffix,
            r->partitions[7].outputs.dual_stack_dns_suffix);
  // Starts at 1 and stops before 7, leaving out as i the first and last partitions, which share
  // suffixes on purpose.
  for (std::size_t i = 1; i < 7; ++i)
    for (std::size_t j = 0; j < 8; ++j)
      if (i != j) {
        EXPECT_NE(r->partitions[i].outputs.dns_suffix, r->partitions[j].outputs.dns_suffix);
      }
}

TEST(PartitionsDocument, BuiltinIsCompactWithSortedKeys) {
  std::string_view d = kBuiltinPartitionsJson;
  bool in_string = false;
  for (std::size_t i = 0; i < d.size(); ++i) {
    // A quote after a backslash belongs to the string and does not end it. The document starts
    // with a brace, so at index 0 the first test is false and d[i - 1] is never read.
    if (d[i] == '"' && d[i - 1] != '\\') in_string = !in_string;
    if (!in_string) {
      ASSERT_EQ(std::string_view(" \n\t\r").find(d[i]), std::string_view::npos) << i;
    }
  }
  // A rough size window that catches a truncated or reformatted document without pinning the exact
  // length.
  EXPECT_GT(d.size(), 4000u);
  EXPECT_LT(d.size(), 6000u);
  // The beginning and end stand for the key order: "id" before "outputs", "dnsSuffix" first inside
  // it, and "partitions" before "version".
  EXPECT_TRUE(d.starts_with(R"({"partitions":[{"id":"ozm","outputs":{"dnsSuffix":)"));
  EXPECT_TRUE(d.ends_with(R"(],"version":"1.1"})"));
}

TEST(PartitionsDocument, ParseFailures) {
  // Required members are checked in a set order: pattern, id, then outputs, so a partition lacking
  // several names the first. A null string counts as absent and leads to "must be defined", but a
  // null object or array is a type error. The document that breaks off inside a nested value is 13
  // characters long, hence offset 13: the parser reports its end.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "failed to parse JSON: expected StartObject"},
      {"[]", "Error at offset 0: failed to parse JSON: expected StartObject"},
      {"{", "failed to parse JSON: expected object key or end object, found: None"},
      {"{}", "failed to parse JSON: did not find partitions array"},
      {R"({"partitions":null})", "failed to parse JSON: expected start array"},
      {R"({"partitions":[]}{})",
       "failed to parse JSON: found more JSON tokens after completing parsing"},
      {R"({"x":1}garbage)",
       "failed to parse JSON: found more JSON tokens after completing parsing"},
      {R"({"x":[1,{"a":)", "Error at offset 13: unexpected end of stream"},
      {doc_with(R"("id":"p","regionRegex":"^(p")"), "failed to parse JSON: invalid regex"},
      {doc_with(R"("id":5)"), "failed to parse JSON: expected ValueString or ValueNull"},
      {doc_with(R"("outputs":{"supportsFIPS":"true"})"),
       "failed to parse JSON: expected ValueBool or ValueNull"},
      {doc_with(R"("regions":null)"), "failed to parse JSON: expected start object"},
      {doc_with(R"("regions":{"r":null})"), "failed to parse JSON: expected start object"},
      {doc_with(R"("outputs":null)"), "failed to parse JSON: expected start object"},
      {doc_with(R"("regionRegex":null,"id":"p")"), "region regex must be defined"},
      {doc_with(R"("regionRegex":"^p$")"), "id must be defined"},
      {doc_with(R"("id":"p","regionRegex":"^p$")"), "outputs must be defined"},
      {doc_with(R"("id":"p","regionRegex":"^p$","outputs":{"supportsFIPS":true})"),
       "missing fields on outputs: missing name"},
      {doc_with(R"("id":"p","regionRegex":"^p$","outputs":{"name":"p","dnsSuffix":"s",)"
                R"("dualStackDnsSuffix":"d","supportsFIPS":true,"supportsDualStack":true})"),
       "missing fields on outputs: missing implicitGlobalRegion"},
      {R"({"partitions":[{"id":"\q"}]})", "failed to unescape JSON string"},
  };
  for (const auto& [doc, want] : cases) EXPECT_EQ(parse_error(doc), want) << doc;
}

TEST(PartitionsDocument, LaterKeysWinAndUnknownKeysAreSkipped) {
  std::string doc =
      std::string(R"({"version":{"a":[1,[{"b":null}]]},"partitions":[{"id":"gone",)") +
      std::string(kOutputs) +
      R"(,"regionRegex":"x"}],"partitions":[{"\u0069d":"p","regionRegex":"^p-\\d+$",)"
      R"("regions":{"a":{"name":"x"}},"regions":{"r1":{"dnsSuffix":"one"},"r1":{},)"
      R"("r2":{"description":"two"}},"extra":[{}],"outputs":{"name":"old"},)" +
      std::string(kOutputs) + R"(},{"id":"p","regionRegex":"^q$",)" + std::string(kOutputs) +
      "}]} \n";
  auto r = parse_partitions_json(doc);
  ASSERT_TRUE(r) << ozm_tolvek_types::error_with_sources(r.error());
  ASSERT_EQ(r->partitions.size(), 2u);
  const auto& p = r->partitions[0];
  EXPECT_EQ(p.id, "p");
  // The doubled backslash in the JSON text becomes a single one, which is what the pattern needs.
  EXPECT_EQ(p.region_regex.pattern(), "^p-\\d+$");
  ASSERT_EQ(p.regions.size(), 2u);
  EXPECT_FALSE(p.regions.at("r1").dns_suffix);
  // "description" is not a known override, so the entry exists but carries nothing.
  EXPECT_FALSE(p.regions.at("r2").name);
  EXPECT_EQ(p.outputs.name, "p");
  EXPECT_EQ(p.outputs.dns_suffix, "p.example");
  // Two partitions with the same id are both kept; uniqueness is not enforced.
  EXPECT_EQ(r->partitions[1].id, "p");
  // An empty array is a valid document; the lack of a default shows up when a region is looked up.
  EXPECT_EQ(parse_partitions_json(R"({"partitions":[]})")->partitions.size(), 0u);
}

// For documents that are meant to be valid. On failure it records the error and returns an empty
// resolver, so the calling test carries on instead of reading a value that is not there.
PartitionResolver resolver_of(std::string_view doc) {
  auto r = parse_partitions_json(doc);
  EXPECT_TRUE(r) << ozm_tolvek_types::error_with_sources(r.error());
  return r ? std::move(*r) : PartitionResolver{};
}

struct ResolveCase {
  std::string region;
  std::string name;
  std::string dns_suffix;
};

TEST(PartitionResolver, ResolvesBuiltinRegions) {
  auto builtin = resolver_of(kBuiltinPartitionsJson);
  // The rows cover the three ways to an answer. "ozm-global" is a listed entry, "us-isob-east-7"
  // matches by pattern, and "US-EAST-1", the empty region and "mars-1" fall back to "ozm". The gov
  // row shares its suffix with "ozm", so only the name shows that the right partition was found.
  const std::vector<ResolveCase> cases = {
      {"us-east-1", "ozm", "ozm.example"},
      {"ozm-global", "ozm", "ozm.example"},
      {"eu-west-9", "ozm", "ozm.example"},  // by pattern
      {"cn-north-1", "ozm-cn", "ozm-cn.example"},
      {"us-gov-west-1", "ozm-us-gov", "ozm.example"},
      {"us-isob-east-7", "ozm-iso-b", "isob.ozm.example"},
      {"eusc-de-east-1", "ozm-eusc", "ozm-eusc.example"},
      {"US-EAST-1", "ozm", "ozm.example"},  // neither entry nor pattern
      {"", "ozm", "ozm.example"},
      {"mars-1", "ozm", "ozm.example"},
  };
  for (const auto& c : cases) {
    RuleDiagnostics diag;
    auto p = partition_for_region(builtin, c.region, diag);
    ASSERT_TRUE(p) << c.region;
    EXPECT_EQ(p->name, c.name) << c.region;
    EXPECT_EQ(p->dns_suffix, c.dns_suffix) << c.region;
    // Falling back to the default is a normal answer and leaves no diagnostic.
    EXPECT_TRUE(diag.empty());
  }
}

TEST(PartitionResolver, EntriesBeforePatternsOverridesMergeAndNoDefault) {
  // Builds outputs whose name and suffix both carry the partition's name, so a result shows where
  // it came from. The extra text goes after the closing brace, as further members of the
  // partition.
  auto out = [](std::string name, std::string extra = "") {
    return R"("outputs":{"name":")" + name + R"(","dnsSuffix":")" + name +
           R"(.example","dualStackDnsSuffix":"d","supportsFIPS":true,"supportsDualStack":true,)"
           R"("implicitGlobalRegion":"g"})" +
           extra;
  };
  std::string doc = R"({"partitions":[{"id":"first","regionRegex":"^(x|y)-\\d$",)" + out("first") +
                    R"(},{"id":"second","regionRegex":"^y-\\d$","regions":{"x-1":{},)"
                    R"("y-2":{"dnsSuffix":"own.example","supportsFIPS":false}},)" +
                    out("second") + R"(},{"id":"OZM","regionRegex":"^z$",)" + out("OZM") +
                    R"(,"regions":{"x-1":{"name":"late"}}}]})";
  auto r = resolver_of(doc);
  RuleDiagnostics diag;
  auto x1 = partition_for_region(r, "x-1", diag);  // listed by two: the earlier wins
  ASSERT_TRUE(x1);
  EXPECT_EQ(x1->name, "second");
  // The pattern of "first" also matches y-2, yet "second" wins because it lists the region.
  // Entries of all partitions are checked before any pattern is tried.
  auto y2 = partition_for_region(r, "y-2", diag);
  ASSERT_TRUE(y2);
  EXPECT_EQ(y2->name, "second");
  // An override replaces just the fields it sets: suffix and FIPS come from the entry, name and
  // dual stack from the partition's outputs.
  EXPECT_EQ(y2->dns_suffix, "own.example");
  EXPECT_FALSE(y2->supports_fips);
  EXPECT_TRUE(y2->supports_dual_stack);
  EXPECT_EQ(y2->dual_stack_dns_suffix, "d");
  // Listed nowhere and matched by both patterns, so document order decides.
  auto y3 = partition_for_region(r, "y-3", diag);  // two patterns: the earlier wins
  ASSERT_TRUE(y3);
  EXPECT_EQ(y3->name, "first");
  EXPECT_TRUE(diag.empty());
  // "OZM" is not "ozm": nothing to fall back on.
  EXPECT_FALSE(partition_for_region(r, "w-1", diag));
  // A second failure into the same diagnostics; the checks that follow show that one message is
  // kept and that taking it empties the object.
  EXPECT_FALSE(partition_for_region(r, "w-2", diag));
  auto d = diag.take();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->to_string(), "no OZM partition!");
  EXPECT_TRUE(diag.empty()) << "one error kept, not two";
  RuleDiagnostics none;
  // A resolver without partitions fails in the same orderly way.
  EXPECT_FALSE(partition_for_region(PartitionResolver{}, "us-east-1", none));
  EXPECT_FALSE(none.empty());
}

TEST(PartitionResolver, CopiesShareThePatternsAndResolveConcurrently) {
  auto original = resolver_of(kBuiltinPartitionsJson);
  PartitionResolver copy = original;
  // Comparing addresses, not text: a copy refers to the same compiled pattern, which is why the
  // threads below really do use shared state.
  EXPECT_EQ(&copy.partitions[0].region_regex.pattern(),
            &original.partitions[0].region_regex.pattern());
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // The partition lists three regions, so at least 197 of these 200 names can be found only
      // through the shared pattern.
      for (int i = 0; i < 200; ++i) {
        RuleDiagnostics d;
        auto p = partition_for_region(copy, "us-iso-west-" + std::to_string(i), d);
        if (p && p->name == "ozm-iso") ++ok;
      }
    });
  // All threads are joined before the count is read; 4 threads with 200 lookups each give 800.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 800);
}

TEST(PartitionResolver, DebugFormShowsRecords) {
  // "b" is written before "a" here, but the debug form lists regions in key order, which keeps the
  // text stable.
  auto r = resolver_of(doc_with(std::string(R"("id":"p","regionRegex":"^p$","regions":{"b":{},)"
                                            R"("a":{"supportsFIPS":false}},)") +
                                std::string(kOutputs)));
  std::string s = ozm_tolvek_types::to_debug(r);
  EXPECT_EQ(s,
            "PartitionResolver { partitions: [PartitionMetadata { id: \"p\", region_regex: "
            "Regex(\"^p$\"), regions: {\"a\": PartitionOutputOverride { name: None, dns_suffix: "
            "None, dual_stack_dns_suffix: None, supports_fips: Some(false), supports_dual_stack: "
            "None, implicit_global_region: None }, \"b\": PartitionOutputOverride { name: None, "
            "dns_suffix: None, dual_stack_dns_suffix: None, supports_fips: None, "
            "supports_dual_stack: None, implicit_global_region: None }}, outputs: "
            "PartitionOutput { name: \"p\", dns_suffix: \"p.example\", dual_stack_dns_suffix: "
            "\"dual.p.example\", supports_fips: true, supports_dual_stack: false, "
            "implicit_global_region: \"p-east-1\" } }] }");
}

// The loader and the package's one load, each in a child process of its own.
class CustomPartitionFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run at the same time out of each other's
    // directories.
    dir_ = std::filesystem::temp_directory_path() /
           ("partitions-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(std::string_view text) {
    auto p = dir_ / "partitions.json";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and can be read as soon as the path is returned.
    std::ofstream(p) << text;
    return p.string();
  }
  std::filesystem::path dir_;
};

std::string custom_doc() {
  // Carries the default's id but the suffix p.example, which tells it apart from the built-in
  // "ozm" partition.
  return doc_with(std::string(R"("id":"ozm","regionRegex":"^p-\\d$",)") + std::string(kOutputs));
}

TEST_F(CustomPartitionFile, LoaderReadsTheNamedFileOnly) {
  std::string path = write(custom_doc());
  // The fake environment passes the variable to the loader without touching the real one, so no
  // child process is needed here.
  auto r = load_partitions_json(
      "t", ozm_types::Env::fake({{"TOLVEK_CLIENT_SDK_CUSTOM_PARTITION", path}}));
  ASSERT_TRUE(r) << ozm_tolvek_types::error_with_sources(r.error());
  // One partition, not nine: the custom file replaces the built-in data and is not merged into it.
  ASSERT_EQ(r->partitions.size(), 1u);
  EXPECT_EQ(r->partitions[0].outputs.dns_suffix, "p.example");
  auto builtin = load_partitions_json("t", ozm_types::Env::fake({}));
  ASSERT_TRUE(builtin);
  EXPECT_EQ(builtin->partitions.size(), 8u);
}

TEST_F(CustomPartitionFile, LoaderFailures) {
  std::string bad = write("{}");
  // A variable that is set but empty still counts as a path and fails; it does not fall back to
  // the built-in document. The second value is the document itself where a path is expected. The
  // third names a readable file with unusable content, which gets a different message.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "should be able to read a custom partition JSON: "},
      {custom_doc(), "should be able to read a custom partition JSON: "},
      {bad, "valid JSON: failed to parse JSON: did not find partitions array"},
  };
  for (const auto& [value, want] : cases) {
    auto r = load_partitions_json(
        "t", ozm_types::Env::fake({{"TOLVEK_CLIENT_SDK_CUSTOM_PARTITION", value}}));
    ASSERT_FALSE(r) << value;
    // Just the start is compared, because the system's own reason may follow and its wording
    // varies.
    EXPECT_TRUE(ozm_tolvek_types::error_with_sources(r.error()).starts_with(want))
        << ozm_tolvek_types::error_with_sources(r.error());
  }
}

using CustomPartitionProcess = CustomPartitionFile;

TEST_F(CustomPartitionProcess, PackageLoadsOnceFromTheEnvironment) {
  std::string path = write(custom_doc());
  // The block runs in a child process, so neither the variable nor the static object reaches other
  // tests. The child reports through its exit code: the second get() must return the same address
  // although the variable now names a file that does not exist.
  EXPECT_EXIT(
      {
        ::setenv("TOLVEK_CLIENT_SDK_CUSTOM_PARTITION", path.c_str(), 1);
        static const PackagePartitions partitions("t");
        const auto* first = &partitions.get();
        // Later changes have no effect: the one load stays.
        ::setenv("TOLVEK_CLIENT_SDK_CUSTOM_PARTITION", "/nonexistent", 1);
        bool same =
            &partitions.get() == first && first->has_value() && (*first)->partitions.size() == 1;
        std::exit(same ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(CustomPartitionProcess, FailedLoadIsKeptAsItsMessage) {
  // Three threads ask at the same time for a load that must fail. Each has to see the stored
  // message, so the first failure is kept and shared; exit code 0 means all three did.
  EXPECT_EXIT(
      {
        ::setenv("TOLVEK_CLIENT_SDK_CUSTOM_PARTITION", "", 1);
        static const PackagePartitions partitions("t");
        std::vector<std::thread> users;
        std::atomic<int> failed{0};
        for (int i = 0; i < 3; ++i)
          users.emplace_back([&] {
            const auto& r = partitions.get();
            if (!r && r.error().starts_with("should be able to read a custom partition JSON"))
              ++failed;
          });
        for (auto& u : users) u.join();
        std::exit(failed.load() == 3 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ozm_sdk_common
