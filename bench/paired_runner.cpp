// Runs two sides, A (ours) and B (the anchor), interleaved on one pinned
// core for several rounds, and prints the median and spread of the per-round
// ratios A/B beside a goal. Pairing each A with a B run moments apart cancels
// most of what a busy machine does to both; the order flips every round so
// neither side always runs on a warmer cache.
//
//   paired_runner [options] -- A... -- B...
//
// A side is a whole command (`PROG ARGS...`, run with stdin and stdout on
// /dev/null, its time taken from spawn to exit) or a Google Benchmark run
// (`--bench BIN FILTER`, the filter matching one benchmark, its time per
// iteration read from the binary's JSON output).
//
//   --goal R        the ratio A/B to stay at or under (printed, not enforced)
//   --goal-a V      A's median to stay at or under, in the metric's unit, for
//                   a row whose goal is a figure of its own (printed, not
//                   enforced)
//   --rounds N      rounds of one A and one B measurement (default 15)
//   --runs K        whole-command runs per side per round (default 20)
//   --metric M      whole commands: `wall` (default) or `cpu` (the child's
//                   user and system time); benchmarks: `real_time` (default),
//                   `cpu_time` or any counter the benchmark reports
//   --min-time S    --benchmark_min_time for each benchmark run (default 0.2)
//   --core C        the core to pin to (default: the last one allowed); `all`
//                   leaves every core this process may use to both sides
//   --name TEXT     the row's name, printed first
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "paired_runner: %s\n", what.c_str());
  std::exit(2);
}

struct Side {
  std::vector<std::string> argv;  // the command, or the benchmark binary alone
  std::optional<std::string> filter;

  std::string describe() const {
    std::string s;
    for (const auto& a : argv) s += (s.empty() ? "" : " ") + a;
    if (filter) s += " [" + *filter + "]";
    return s;
  }
};

constexpr int kAllCores = -2;

struct Options {
  std::optional<double> goal;
  std::optional<double> goal_a;
  int rounds = 15;
  int runs = 20;
  std::string metric;
  std::string min_time = "0.2";
  int core = -1;
  std::string name;
  Side a, b;
};

double now_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::vector<char*> c_args(std::vector<std::string>& args) {
  std::vector<char*> out;
  for (auto& a : args) out.push_back(a.data());
  out.push_back(nullptr);
  return out;
}

// Spawns `args` with stdin on /dev/null and stdout on `out_fd` (or /dev/null),
// waits, and returns its wall and CPU seconds; any failure ends the run.
struct Timing {
  double wall = 0, cpu = 0;
};
// Its own spawn: the child's CPU time comes from wait4, and nothing but the
// child may run between its start and its end.
Timing spawn_and_wait(std::vector<std::string> args, int out_fd) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0)
    posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  else
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  auto argv = c_args(args);
  pid_t pid = 0;
  double start = now_seconds();
  int rc = ::posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) die("cannot start " + args[0] + ": " + std::strerror(rc));
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0)
    if (errno != EINTR) die("wait4: " + std::string(std::strerror(errno)));
  Timing t;
  t.wall = now_seconds() - start;
  t.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    die(args[0] + " failed (status " + std::to_string(status) + ")");
  return t;
}

double unit_to_seconds(const std::string& unit) {
  if (unit == "ns") return 1e-9;
  if (unit == "us") return 1e-6;
  if (unit == "ms") return 1e-3;
  if (unit == "s") return 1;
  die("unknown time unit " + unit);
}

// One benchmark run: the chosen field of the one iteration row the filter
// selects (times in seconds).
double run_benchmark(const Side& side, const Options& o) {
  std::FILE* out = std::tmpfile();
  if (!out) die("tmpfile: " + std::string(std::strerror(errno)));
  std::vector<std::string> args = side.argv;
  args.push_back("--benchmark_filter=" + *side.filter);
  args.push_back("--benchmark_format=json");
  args.push_back("--benchmark_min_time=" + o.min_time);
  spawn_and_wait(args, ::fileno(out));
  std::string text;
  std::rewind(out);
  char buf[8192];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
  std::fclose(out);
  auto doc = nlohmann::json::parse(text, nullptr, false);
  // A filter that matches nothing gets a line of text, not JSON; names carry
  // suffixes such as /real_time or /min_time:2.000.
  if (doc.is_discarded())
    die(side.describe() + ": no JSON output (does the filter match a benchmark's full name?)");
  std::optional<double> value;
  for (const auto& row : doc.value("benchmarks", nlohmann::json::array())) {
    if (row.value("run_type", "iteration") != "iteration") continue;
    if (row.contains("error_occurred") && row["error_occurred"].get<bool>())
      die(side.describe() + ": " + row.value("error_message", "error"));
    if (value) die(side.describe() + ": the filter matches more than one benchmark");
    const std::string& field = o.metric.empty() ? "real_time" : o.metric;
    if (!row.contains(field) || !row[field].is_number())
      die(side.describe() + ": no field " + field);
    value = row[field].get<double>();
    if (field == "real_time" || field == "cpu_time")
      *value *= unit_to_seconds(row.value("time_unit", "ns"));
  }
  if (!value) die(side.describe() + ": the filter matches no benchmark");
  return *value;
}

// One measurement of a side: a benchmark's figure, or a command's mean over
// `runs` runs.
double measure(const Side& side, const Options& o) {
  if (side.filter) return run_benchmark(side, o);
  double sum = 0;
  for (int i = 0; i < o.runs; ++i) {
    Timing t = spawn_and_wait(side.argv, -1);
    sum += o.metric == "cpu" ? t.cpu : t.wall;
  }
  return sum / o.runs;
}

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  double pos = q * static_cast<double>(v.size() - 1);
  size_t lo = static_cast<size_t>(std::floor(pos));
  size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (pos - static_cast<double>(lo));
}

std::string shown(double v, bool time) {
  char buf[64];
  if (!time)
    std::snprintf(buf, sizeof buf, "%.4g", v);
  else if (v >= 1)
    std::snprintf(buf, sizeof buf, "%.3f s", v);
  else if (v >= 1e-3)
    std::snprintf(buf, sizeof buf, "%.3f ms", v * 1e3);
  else if (v >= 1e-6)
    std::snprintf(buf, sizeof buf, "%.3f us", v * 1e6);
  else
    std::snprintf(buf, sizeof buf, "%.1f ns", v * 1e9);
  return buf;
}

Side parse_side(std::vector<std::string> words) {
  Side s;
  if (!words.empty() && words[0] == "--bench") {
    if (words.size() != 3) die("--bench takes BIN FILTER");
    s.argv = {words[1]};
    s.filter = words[2];
  } else {
    if (words.empty()) die("a side has no command");
    s.argv = std::move(words);
  }
  return s;
}

Options parse(int argc, char** argv) {
  Options o;
  int i = 1;
  auto value = [&](const char* flag) -> std::string {
    if (i + 1 >= argc) die(std::string(flag) + " needs a value");
    return argv[++i];
  };
  for (; i < argc && std::string_view(argv[i]) != "--"; ++i) {
    std::string_view f = argv[i];
    if (f == "--goal")
      o.goal = std::stod(value("--goal"));
    else if (f == "--goal-a")
      o.goal_a = std::stod(value("--goal-a"));
    else if (f == "--rounds")
      o.rounds = std::stoi(value("--rounds"));
    else if (f == "--runs")
      o.runs = std::stoi(value("--runs"));
    else if (f == "--metric")
      o.metric = value("--metric");
    else if (f == "--min-time")
      o.min_time = value("--min-time");
    else if (f == "--core") {
      std::string c = value("--core");
      o.core = c == "all" ? kAllCores : std::stoi(c);
    } else if (f == "--name")
      o.name = value("--name");
    else
      die("unknown option " + std::string(f) +
          " (see the comment at the top of paired_runner.cpp)");
  }
  std::vector<std::vector<std::string>> sides(1);
  for (++i; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--" && sides.size() == 1)
      sides.emplace_back();
    else
      sides.back().emplace_back(argv[i]);
  }
  if (sides.size() != 2) die("usage: paired_runner [options] -- A... -- B...");
  o.a = parse_side(sides[0]);
  o.b = parse_side(sides[1]);
  if (o.a.filter.has_value() != o.b.filter.has_value())
    die("both sides must be commands, or both benchmarks");
  if (!o.a.filter && !o.metric.empty() && o.metric != "wall" && o.metric != "cpu")
    die("a command's metric is wall or cpu");
  if (o.rounds < 3 || o.runs < 1) die("at least 3 rounds and 1 run");
  return o;
}

// Pins this process, and so every child, to one core.
int pin(int core) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) die("sched_getaffinity failed");
  if (core < 0)
    for (int c = CPU_SETSIZE - 1; c >= 0; --c)
      if (CPU_ISSET(c, &set)) {
        core = c;
        break;
      }
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  if (::sched_setaffinity(0, sizeof set, &set) != 0)
    die("cannot pin to core " + std::to_string(core));
  return core;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  const int core = o.core == kAllCores ? kAllCores : pin(o.core);
  const bool time = o.a.filter ? (o.metric.empty() || o.metric.ends_with("_time")) : true;
  const std::string metric = !o.metric.empty() ? o.metric : o.a.filter ? "real_time" : "wall";
  if (!o.name.empty()) std::printf("%s\n", o.name.c_str());
  std::printf("A: %s\nB: %s\n", o.a.describe().c_str(), o.b.describe().c_str());
  if (core == kAllCores)
    std::printf("all %d cores allowed, ", [] {
      cpu_set_t set;
      return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    }());
  else
    std::printf("core %d, ", core);
  std::printf("%d rounds, metric %s", o.rounds, metric.c_str());
  if (!o.a.filter) std::printf(", %d runs per side per round", o.runs);
  std::printf("\n");
  std::fflush(stdout);

  // One unrecorded pair warms the page cache and the loader's.
  measure(o.a, o);
  measure(o.b, o);
  std::vector<double> as, bs, ratios;
  for (int r = 0; r < o.rounds; ++r) {
    double a, b;
    if (r % 2 == 0) {
      a = measure(o.a, o);
      b = measure(o.b, o);
    } else {
      b = measure(o.b, o);
      a = measure(o.a, o);
    }
    if (b <= 0) die("the anchor measured " + std::to_string(b));
    as.push_back(a);
    bs.push_back(b);
    ratios.push_back(a / b);
  }
  double median = quantile(ratios, 0.5);
  std::printf("A median %s, B median %s\n", shown(quantile(as, 0.5), time).c_str(),
              shown(quantile(bs, 0.5), time).c_str());
  if (o.goal_a)
    std::printf("A quartiles %s-%s  range %s-%s  goal <= %s: %s\n",
                shown(quantile(as, 0.25), time).c_str(), shown(quantile(as, 0.75), time).c_str(),
                shown(*std::min_element(as.begin(), as.end()), time).c_str(),
                shown(*std::max_element(as.begin(), as.end()), time).c_str(),
                shown(*o.goal_a, time).c_str(), quantile(as, 0.5) <= *o.goal_a ? "met" : "NOT met");
  std::printf("A/B median %.3f  quartiles %.3f-%.3f  range %.3f-%.3f", median,
              quantile(ratios, 0.25), quantile(ratios, 0.75),
              *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()));
  if (o.goal) std::printf("  goal <= %.3g: %s", *o.goal, median <= *o.goal ? "met" : "NOT met");
  std::printf("\n");
  return 0;
}
