// The credential_process provider through the real shell, its record reader
// and the redacted form of its command.
#include "ozm_config/credential_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "../../tests/support/temp_dir.h"
#include "metadata_fixture.h"
#include "ozm_tolvek_async/race.h"
#include "ozm_tolvek_types/date_time.h"
#include "ozm_tolvek_types/testing/recording_sink.h"

namespace {

using namespace std::chrono_literals;
using ozm_config::CredentialProcessProvider;
using ozm_config::SensitiveCommand;
using ozm_credential_types::CredentialFeature;
using ozm_credential_types::CredentialFeatures;
using ozm_credential_types::CredentialsResult;
namespace fs = std::filesystem;

// The top-level message of a provider error is the same whatever went wrong, so the tests compare
// the source, which holds the detail. The two placeholders keep a failed comparison readable.
std::string source_text(const CredentialsResult& r) {
  if (r) return "<credentials>";
  const auto* s = r.error().source();
  return s ? s->to_string() : "<no source>";
}

// Prints in UTC, so an expiry given with an offset can be compared as plain text: midnight at
// +02:00 becomes 22:00 on the day before.
std::string utc(std::chrono::system_clock::time_point t) {
  return ozm_tolvek_types::display_date_time(ozm_tolvek_types::date_time_from_system_time(t));
}

// The shown part ends at the first white space, Unicode spaces included, and the rest becomes a
// fixed note. Quotes are not interpreted, so a quoted path with a blank is cut inside the quotes.
// A command without arguments is shown whole, unless its first word contains an equals sign.
TEST(SensitiveCommand, ShowsOnlyTheProgramWord) {
  struct Case {
    std::string command, shown;
  } cases[] = {
      {"/usr/bin/tool --profile dev", "/usr/bin/tool ** arguments redacted **"},
      {"tool", "tool"},
      {"", ""},
      {" tool --x", " ** arguments redacted **"},
      {"\"/opt/my tools/t\" --x", "\"/opt/my ** arguments redacted **"},
      {"tool\t--secret", "tool ** arguments redacted **"},
      {"tool\n--secret", "tool ** arguments redacted **"},
      {"tool\u00A0--secret", "tool ** arguments redacted **"},
      {"tool\u3000--secret", "tool ** arguments redacted **"},
      {"tool\u2009--secret", "tool ** arguments redacted **"},
      // An assignment first would show its value as the program word.
      {"TOKEN=secret tool --x", " ** arguments redacted **"},
      {"TOKEN=secret", " ** arguments redacted **"},
      {"tool a=b", "tool ** arguments redacted **"},
      // Bytes that are not UTF-8 are no white space; the blank after them is.
      {"to\xFFol --secret", "to\xFFol ** arguments redacted **"},
      {"t\xE2\x80 x", "t\xE2\x80 ** arguments redacted **"},
  };
  for (const auto& c : cases) {
    // The owning and the borrowed form must redact alike, and redaction must leave the real
    // command intact for running it.
    SensitiveCommand owned(c.command);
    EXPECT_EQ(owned.to_display(), c.shown) << c.command;
    EXPECT_EQ(SensitiveCommand::borrowed(c.command).to_display(), c.shown);
    EXPECT_EQ(owned.unredacted(), c.command);
  }
  // The debug form redacts too and adds quotes around the result.
  EXPECT_EQ(ozm_tolvek_types::to_debug(SensitiveCommand(std::string("tool --k \"v\""))),
            "\"tool ** arguments redacted **\"");
  // The provider prints its command through the redacted form, while the account id is shown in
  // full.
  CredentialProcessProvider p(SensitiveCommand(std::string("tool --key hunter2")), "111");
  std::string d = ozm_tolvek_types::to_debug(p);
  EXPECT_EQ(d,
            "CredentialProcessProvider { command: \"tool ** arguments redacted **\", "
            "profile_account_id: Some(\"111\") }");
}

// The values expected from a good record. The expiry is kept as UTC text, and an empty optional
// means that the credentials must not have that value.
struct Parsed {
  std::string akid, secret;
  std::optional<std::string> token, expiry, account;
};

// Covers the record reader without starting a process. Keys match in either case, and of two equal
// keys the later one wins, so "A" then "B" gives "B". A version of 1.0 counts as 1, but the string
// "1" counts as missing. An account id in the record beats the profile's, which fills in when the
// record has none. An account id that is a number, or an expiration that is null, is treated as
// absent. Nothing but white space may follow the closing brace.
TEST(CredentialProcessOutput, ReadsTheRecordOrSaysWhyNot) {
  // A case without an expected record must fail, and its error text then applies.
  struct Case {
    std::string output;
    std::optional<std::string> profile_account;
    std::optional<Parsed> ok;
    std::string error;
  } cases[] = {
      {R"({"version":1,"accesskeyid":"AK","secretaccesskey":"SK"})", std::nullopt,
       Parsed{"AK", "SK", std::nullopt, std::nullopt, std::nullopt}, ""},
      {R"({"VERSION":1.0,"AccessKeyId":"AK","SecretAccessKey":"SK","SessionToken":"ST",
          "Expiration":"2030-01-01T00:00:00+02:00"}  )"
       "\n",
       "222", Parsed{"AK", "SK", "ST", "2029-12-31T22:00:00Z", "222"}, ""},
      {R"({"Version":1,"AccessKeyId":"AK","SecretAccessKey":"SK","AccountId":"111"})", "222",
       Parsed{"AK", "SK", std::nullopt, std::nullopt, "111"}, ""},
      {R"({"Version":1,"AccessKeyId":"A","AccessKeyId":"B","SecretAccessKey":"S",
          "x":{"y":[1,{"z":null}]},"Expiration":null,"AccountId":5})",
       std::nullopt, Parsed{"B", "S", std::nullopt, std::nullopt, std::nullopt}, ""},
      {R"({"Version":1,"AccessKeyId":"\u0041\ud83d\ude00","SecretAccessKey":"S"})", std::nullopt,
       Parsed{"A\xF0\x9F\x98\x80", "S", std::nullopt, std::nullopt, std::nullopt}, ""},
      {R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"S","Expiration":"1969-12-31T23:59:59.5Z"})",
       std::nullopt, Parsed{"A", "S", std::nullopt, "1969-12-31T23:59:59.5Z", std::nullopt}, ""},
      {"", std::nullopt, std::nullopt,
       "invalid JSON in response: expected a JSON document starting with `{`"},
      {" \n ", std::nullopt, std::nullopt,
       "invalid JSON in response: expected a JSON document starting with `{`"},
      {"[1]", std::nullopt, std::nullopt,
       "invalid JSON in response: expected a JSON document starting with `{`"},
      {R"({"Version":2,"AccessKeyId":"A","SecretAccessKey":"S"})", std::nullopt, std::nullopt,
       "Invalid field in response: `Version`. unknown version number: 2"},
      {R"({"Version":1.5})", std::nullopt, std::nullopt,
       "Invalid field in response: `Version`. cannot convert floating point number 1.5 into an "
       "integer"},
      {R"({"Version":3000000000})", std::nullopt, std::nullopt,
       "Invalid field in response: `Version`. integer too large"},
      {R"({"Version":"1","AccessKeyId":"A","SecretAccessKey":"S"})", std::nullopt, std::nullopt,
       "Expected field `Version` in response but it was missing"},
      {R"({"Version":1,"SecretAccessKey":"S"})", std::nullopt, std::nullopt,
       "Expected field `AccessKeyId` in response but it was missing"},
      {R"({"Version":1,"accesskeyid":"A"})", std::nullopt, std::nullopt,
       "Expected field `SecretAccessKey` in response but it was missing"},
      {R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"S","Expiration":"tomorrow"})",
       std::nullopt, std::nullopt, "Invalid field in response: `Expiration`. "},
      {R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"S"}{})", std::nullopt, std::nullopt,
       "found more JSON tokens after completing parsing"},
      {R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"S"} x)", std::nullopt, std::nullopt,
       "found more JSON tokens after completing parsing"},
      {R"({"Version":1,)", std::nullopt, std::nullopt, "invalid JSON in response: "},
      {R"({"Version":)", std::nullopt, std::nullopt, "invalid JSON in response: "},
  };
  for (const auto& c : cases) {
    auto r = ozm_config::credential_process_output_to_credentials(c.output, c.profile_account);
    if (!c.ok) {
      ASSERT_FALSE(r) << c.output;
      // Compares just the beginning, because some expected texts stop where the detail of the JSON
      // or date parser would follow.
      EXPECT_TRUE(r.error().to_string().starts_with(c.error))
          << c.output << " gave " << r.error().to_string();
      // A failed result has no value, so the comparisons below must be skipped.
      continue;
    }
    ASSERT_TRUE(r) << c.output << ": " << r.error().to_string();
    EXPECT_EQ(r->access_key_id(), c.ok->akid);
    EXPECT_EQ(r->secret_access_key(), c.ok->secret);
    EXPECT_EQ(r->session_token(), c.ok->token);
    // Converted to text only when present, so a missing expiry is compared as missing.
    EXPECT_EQ(r->expiry() ? std::optional(utc(*r->expiry())) : std::nullopt, c.ok->expiry)
        << c.output;
    EXPECT_EQ(r->account_id(), c.ok->account);
    EXPECT_EQ(r->provider_name(), "CredentialProcess");
  }
}

// A record without an expiry is valid, but the fact that it will not be refreshed must show up in
// the log at Debug level.
TEST(CredentialProcessOutput, NoExpiryIsLogged) {
  // Created before the call so that it can record the events the call emits.
  ozm_tolvek_types::test_support::RecordingSink sink;
  auto r = ozm_config::credential_process_output_to_credentials(
      R"({"version":1,"accesskeyid":"A","secretaccesskey":"S"})", std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->expiry());
  auto e = sink.find(
      "no expiration provided for credentials provider credentials. these credentials will never "
      "be refreshed.");
  // Stops here when the event is missing, since the next line dereferences it.
  ASSERT_TRUE(e);
  EXPECT_EQ(e->level, ozm_tolvek_types::Level::Debug);
}

// Runs real commands through the provider, with a fresh runtime and temporary directory for each
// test.
class ThroughTheShell : public ::testing::Test {
 protected:
  metadata_fixture::Runtime rt;
  testsupport::TempDir tmp;

  CredentialsResult load(const std::string& command,
                         std::optional<std::string> account = std::nullopt) {
    // The provider is handed to the runtime, so it is not a temporary that ends before the future
    // has run.
    const auto& p = rt.keep(CredentialProcessProvider(SensitiveCommand(command), account));
    auto r = rt.run(std::move(p.provide_credentials()).future(), 30s);
    // No answer within 30 seconds becomes an unhandled error with its own text, which the failure
    // tests cannot mistake for the provider error they expect.
    if (!r) return std::unexpected(ozm_credential_types::CredentialsError::unhandled("no result"));
    return std::move(*r);
  }
};

// Besides the parsed values, this checks how the child is started. The script exits with 5 if it
// finds our descriptor open, and with 6 if the fifth field of its stat entry, the process group,
// is not its own pid. The access key comes from an environment variable, which proves that the
// child inherits the environment.
TEST_F(ThroughTheShell, PrintedRecordBecomesCredentials) {
  // A descriptor of ours without close-on-exec must not reach the child.
  int leaky = ::open("/dev/null", O_RDONLY);
  // Rules out a failed open as well as the numbers 0 to 2, which the child has open as its
  // standard streams and which would make the leak check fail wrongly.
  ASSERT_GE(leaky, 3);
  ::setenv("CP_TEST_ACCESS_KEY", "AKFROMENV", 1);
  std::string command =
      "[ -e /proc/$$/fd/" + std::to_string(leaky) +
      " ] && { echo leaked >&2; exit 5; }; "
      "set -- $(cat /proc/$$/stat); [ \"$5\" = \"$$\" ] || { echo not a group leader >&2; exit 6; "
      "}; "
      "printf '{\"version\":1.0,\"accesskeyid\":\"%s\",\"secretaccesskey\":\"SK\","
      "\"sessiontoken\":\"ST\",\"accountid\":\"111\",\"expiration\":\"2030-01-01T00:00:00+02:00\"}'"
      " "
      "\"$CP_TEST_ACCESS_KEY\"";
  ozm_tolvek_types::test_support::RecordingSink sink;
  auto r = load(command, "999");
  ::close(leaky);
  ::unsetenv("CP_TEST_ACCESS_KEY");
  // If the script stopped early, the source text shows its exit code and which check failed.
  ASSERT_TRUE(r) << source_text(r);
  EXPECT_EQ(r->access_key_id(), "AKFROMENV");
  EXPECT_EQ(r->secret_access_key(), "SK");
  EXPECT_EQ(r->session_token(), "ST");
  // The record's own account id wins over the "999" passed in from the profile.
  EXPECT_EQ(r->account_id(), "111");
  EXPECT_EQ(utc(*r->expiry()), "2029-12-31T22:00:00Z");
  const auto* features = r->property<CredentialFeatures>();
  ASSERT_TRUE(features);
  // The provider must tag its credentials with this one feature and no other.
  EXPECT_EQ(*features, CredentialFeatures{CredentialFeature::CredentialsProcess});

  auto started = sink.find("loading credentials from external process");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->level, ozm_tolvek_types::Level::Debug);
  EXPECT_EQ(started->target, "ozm_config::credential_process");
  // The first word of the script is the opening bracket of its test, so that is what remains of
  // the command.
  EXPECT_EQ(started->field("command"), "\"[ ** arguments redacted **\"");
  bool traced = false;
  for (const auto& e : sink.events()) {
    // The key's value does not occur in the command, which names just the variable. Finding it in
    // a field would mean that the child's output was logged.
    for (const auto& f : e.fields) EXPECT_EQ(f.value.find("AKFROMENV"), std::string::npos);
    // The status field is in debug form, so the quotes belong to the expected text. The flag is
    // needed because a loop without a match would otherwise pass unnoticed.
    if (e.level == ozm_tolvek_types::Level::Trace && e.field("status") == "\"exit code: 0\"") {
      traced = true;
      EXPECT_EQ(e.field("command"), "\"[ ** arguments redacted **\"");
    }
  }
  EXPECT_TRUE(traced);
}

// Runs through the ways a command can fail: a bad exit code, death by signal, output that is not
// UTF-8, a bad record and too much output. Byte index 29 in the UTF-8 case is the length of the
// valid text before the bad byte. The size limit holds for standard error too, even when standard
// output is fine: 1048576 bytes still reach the JSON parser, and one more is refused.
TEST_F(ThroughTheShell, FailuresSayWhatHappened) {
  struct Case {
    std::string command, message;
    // Set for the case whose message continues with parser detail; the others must match in full.
    bool prefix = false;
  } cases[] = {
      {"echo boom >&2; exit 2",
       "Error retrieving credentials: external process exited with code exit code: 2. Stderr: "
       "boom\n"},
      {"printf 'no line end' >&2; exit 1",
       "Error retrieving credentials: external process exited with code exit code: 1. Stderr: "
       "no line end"},
      {"printf '\\377\\n' >&2; exit 1",
       "Error retrieving credentials: external process exited with code exit code: 1. Stderr: "
       "could not decode stderr as UTF-8"},
      {"kill -9 $$",
       "Error retrieving credentials: external process exited with code exit code: signal 9. "
       "Stderr: "},
      {"printf '{\"Version\":1,\"AccessKeyId\":\"A\\377\"}'",
       "Error retrieving credentials from external process: could not decode output as UTF-8: "
       "byte index 29 starts a bad sequence of 1 byte(s)"},
      {"printf '{\\342\\202'",
       "Error retrieving credentials from external process: could not decode output as UTF-8: "
       "the last 2 byte(s), from index 1, end inside a character"},
      {"true",
       "Error retrieving credentials from external process, could not parse response: invalid "
       "JSON in response: expected a JSON document starting with `{`"},
      {"printf '{\"Version\":2}'",
       "Error retrieving credentials from external process, could not parse response: Invalid "
       "field in response: `Version`. unknown version number: 2"},
      {"printf '{\"Version\":1,\"SecretAccessKey\":\"S\"}'",
       "Error retrieving credentials from external process, could not parse response: Expected "
       "field `AccessKeyId` in response but it was missing"},
      {"printf '{\"Version\":1,\"AccessKeyId\":\"A\",\"SecretAccessKey\":\"S\"}{}'",
       "Error retrieving credentials from external process, could not parse response: found more "
       "JSON tokens after completing parsing"},
      // Past the cap on either stream; at the cap the output is read whole.
      {"head -c 2M /dev/zero", "external process output exceeded 1 MiB"},
      {"head -c 2M /dev/zero >&2; printf '{}'", "external process output exceeded 1 MiB"},
      {"head -c 1048577 /dev/zero", "external process output exceeded 1 MiB"},
      {"head -c 1048576 /dev/zero",
       "Error retrieving credentials from external process, could not parse response: invalid "
       "JSON in response: ",
       true},
  };
  for (const auto& c : cases) {
    auto r = load(c.command);
    ASSERT_FALSE(r) << c.command;
    // These failures share one kind and one general message, so callers that want the reason must
    // look at the source.
    EXPECT_EQ(r.error().kind(), ozm_credential_types::CredentialsError::Kind::ProviderError);
    EXPECT_EQ(r.error().to_string(), "an error occurred while loading credentials");
    if (c.prefix)
      EXPECT_TRUE(source_text(r).starts_with(c.message)) << c.command << ": " << source_text(r);
    else
      EXPECT_EQ(source_text(r), c.message) << c.command;
  }
}

// Checks that long standard error is cut to 4096 bytes without splitting a character.
TEST_F(ThroughTheShell, OnlyTheFirstFourKibOfStandardErrorAreKept) {
  // 4095 ASCII bytes and then a two-byte character: cut before it, not inside.
  auto r = load("head -c 4095 /dev/zero | tr '\\0' e >&2; printf '\\303\\251 tail' >&2; exit 3");
  ASSERT_FALSE(r);
  std::string prefix =
      "Error retrieving credentials: external process exited with code exit code: 3. Stderr: ";
  // The two-byte character would fill bytes 4096 and 4097, so it is dropped whole and 4095 bytes
  // remain. The exact comparison also shows that the text after it is not kept.
  EXPECT_EQ(source_text(r), prefix + std::string(4095, 'e'));
}

// The processes of group `pgid` that still run, and our own unreaped children of it.
struct GroupState {
  int running = 0;
  int our_zombies = 0;
};
// Scans /proc once and counts the members of the group. The scan is not atomic: processes may
// start or end while it runs, so callers repeat it until the count settles.
GroupState group_state(pid_t pgid) {
  GroupState s;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    // Process directories have purely numeric names; other entries are skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string line;
    // A process may end between the listing and the read; it then counts as gone.
    if (!std::getline(in, line)) continue;
    // The command name stands in parentheses and may itself hold blanks or a closing parenthesis,
    // so the fields are counted from the last one. Adding 2 skips it and the blank, leaving state,
    // parent and group next.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    long ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp != pgid) continue;
    // Zombies and dead entries no longer run. A zombie counts separately if this process is its
    // parent, since it then still waits to be reaped here.
    if (state != 'Z' && state != 'X')
      ++s.running;
    else if (ppid == ::getpid())
      ++s.our_zombies;
  }
  return s;
}

// Dropping the future of an unfinished load must end the whole process group, not just the shell,
// and must leave no zombie behind.
TEST_F(ThroughTheShell, AnAbandonedLoadKillsTheGroupAndReapsTheChild) {
  fs::path pid_file = tmp / "pid";
  // The shell forks the sleep: the group has two processes.
  std::string command = "echo $$ > '" + pid_file.string() + "'; sleep 600; echo done";
  // The script's first act is to write its own pid. The shell leads its group, so that number also
  // serves as the group id below.
  const auto& p = rt.keep(CredentialProcessProvider(SensitiveCommand(command), std::nullopt));
  // The load needs 600 seconds and the sleep one, so the sleep wins and the load is abandoned
  // halfway.
  auto limited = ozm_tolvek_async::race(std::move(p.provide_credentials()).future(),
                                        ozm_tolvek_async::default_async_sleep().sleep(1s));
  auto r = rt.run(std::move(limited), 30s);
  // The outer result says whether the race finished within 30 seconds, the inner one whether the
  // load won it.
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r) << "the load should have been cut short";
  std::ifstream in(pid_file);
  pid_t pgid = 0;
  // Fails if the shell had not written its pid before it was killed; without the number there is
  // no group to look for.
  ASSERT_TRUE(in >> pgid);
  // The kill is sent before the race returns; the kernel ends the group's
  // processes soon after.
  GroupState s;
  // Polls up to a deadline, since a fixed wait would be either slow or unreliable. If the group
  // survives, the loop ends after 10 seconds and the next check fails.
  auto until = std::chrono::steady_clock::now() + 10s;
  while ((s = group_state(pgid)).running > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(s.running, 0);
  // Uses the same scan that found nothing running. The shell is our direct child, so it would show
  // up here if it had been killed but not waited for.
  EXPECT_EQ(s.our_zombies, 0);
}

}  // namespace
