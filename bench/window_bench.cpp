// The window program on its first page beside MiniBrowser showing the same
// built interface (served from 127.0.0.1): the proportional set size of each
// process tree 10 s after the start, and the CPU the tree spends over the 30 s
// after that, when nothing happens on the page. Run under scripts/sandbox (a
// display, a temporary HOME, every endpoint on loopback); each iteration is
// one whole run, so pass the paired runner a counter as its metric
// (WINDOW_BENCH_PROGRAM names another build of the program to run instead;
// WINDOW_BENCH_THREADS, when set, has each idle round print where its time
// went on stderr):
//
//   scripts/sandbox build/bench/paired_runner --metric pss_mib --rounds 5 --goal 1.2
//     -- --bench build/bench/window_bench 'BM_Pss/program'
//     -- --bench build/bench/window_bench 'BM_Pss/minibrowser'
//
// The idle CPU's goal is a figure of its own, under 0.1 s, with MiniBrowser
// beside it for scale:
//
//   scripts/sandbox build/bench/paired_runner --metric idle_cpu_s --rounds 5 --goal-a 0.1
//     -- --bench build/bench/window_bench 'BM_IdleCpu/program'
//     -- --bench build/bench/window_bench 'BM_IdleCpu/minibrowser'
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/run_capture.h"

namespace {

constexpr auto kSettle = std::chrono::seconds(10);
constexpr auto kIdle = std::chrono::seconds(30);

// The pids of a process and all its descendants, read from /proc: a child
// is listed under the thread that started it.
void tree(pid_t pid, std::vector<pid_t>& out) {
  out.push_back(pid);
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream children(task.path() / "children");
    pid_t child = 0;
    while (children >> child) tree(child, out);
  }
}

double tree_pss_mib(pid_t root) {
  std::vector<pid_t> pids;
  tree(root, pids);
  double kib = 0;
  for (pid_t p : pids) {
    std::ifstream rollup("/proc/" + std::to_string(p) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line))
      if (line.starts_with("Pss:")) kib += std::stod(line.substr(4));
  }
  return kib / 1024;
}

// A thread's process and own name, and the scheduler's run time it has had in
// nanoseconds: exact, where the tick counts of /proc/PID/stat miss short
// wake-ups on idle cores.
struct ThreadRun {
  std::string process, name;
  double ns = 0;
};

std::string first_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// Every thread of the tree, by thread id.
std::map<std::string, ThreadRun> tree_threads(pid_t root) {
  std::vector<pid_t> pids;
  tree(root, pids);
  std::map<std::string, ThreadRun> threads;
  for (pid_t p : pids) {
    const std::filesystem::path proc = "/proc/" + std::to_string(p);
    const std::string process = first_line(proc / "comm");
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(proc / "task", ec)) {
      std::ifstream stat(task.path() / "schedstat");
      double run = 0;
      if (stat >> run)
        threads[task.path().filename()] = {process, first_line(task.path() / "comm"), run};
    }
  }
  return threads;
}

// The run time each thread alive at the second reading spent since the first:
// a thread that ended in between takes its time with it, so it counts for
// nothing rather than less than nothing.
std::map<std::string, ThreadRun> spent(const std::map<std::string, ThreadRun>& before,
                                       std::map<std::string, ThreadRun> after) {
  for (auto& [tid, t] : after)
    if (auto it = before.find(tid); it != before.end()) t.ns -= it->second.ns;
  return after;
}

double total_s(const std::map<std::string, ThreadRun>& threads) {
  double ns = 0;
  for (const auto& [tid, t] : threads) ns += t.ns;
  return ns / 1e9;
}

// With WINDOW_BENCH_THREADS set, where an idle window's time went, on stderr:
// each thread that ran for a millisecond or more, and each process's
// milliseconds second by second.
void print_breakdown(const std::map<std::string, ThreadRun>& threads,
                     const std::vector<std::map<std::string, ThreadRun>>& seconds) {
  std::fprintf(stderr, "idle %.3f s\n", total_s(threads));
  for (const auto& [tid, t] : threads)
    if (t.ns >= 1e6)
      std::fprintf(stderr, "  %-16s %-16s %-8s %8.1f ms\n", t.process.c_str(), t.name.c_str(),
                   tid.c_str(), t.ns / 1e6);
  std::map<std::string, std::string> lines;
  for (const auto& second : seconds) {
    std::map<std::string, double> ms;
    for (const auto& [tid, t] : second) ms[t.process] += t.ns / 1e6;
    for (const auto& [process, v] : ms) {
      lines[process].append(" ").append(std::to_string(static_cast<int>(v + 0.5)));
    }
  }
  for (const auto& [process, line] : lines)
    std::fprintf(stderr, "  %-16s ms/s:%s\n", process.c_str(), line.c_str());
}

// Serves the built interface's files to MiniBrowser on a loopback port, one
// connection at a time, for as long as the bench runs.
class FileServer {
 public:
  explicit FileServer(std::string root) : root_(std::move(root)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0)
      std::abort();
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FileServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  void serve() {
    while (!stop_) {
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      char buf[4096];
      ssize_t n = recv(c, buf, sizeof buf - 1, 0);
      std::string req(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
      std::string path = "/";
      if (auto sp = req.find(' '); sp != std::string::npos)
        path = req.substr(sp + 1, req.find_first_of(" ?", sp + 1) - sp - 1);
      if (path == "/" || path.find("..") != std::string::npos) path = "/index.html";
      std::ifstream f(root_ + path, std::ios::binary);
      std::string body((std::istreambuf_iterator<char>(f)), {});
      std::string type = path.ends_with(".js")    ? "text/javascript"
                         : path.ends_with(".css") ? "text/css"
                         : path.ends_with(".svg") ? "image/svg+xml"
                                                  : "text/html";
      std::string head = std::string(f ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
                         "\r\nContent-Type: " + type +
                         "\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nConnection: close\r\n\r\n";
      std::string all = head + body;
      for (std::size_t off = 0; off < all.size();) {
        ssize_t w = send(c, all.data() + off, all.size() - off, MSG_NOSIGNAL);
        if (w <= 0) break;
        off += static_cast<std::size_t>(w);
      }
      close(c);
    }
  }
  std::string root_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

FileServer& interface_server() {
  static FileServer server(MORVANE_UI_DIST);
  return server;
}

std::vector<std::string> command(bool program) {
  // Another build of the program, for a before-and-after pair.
  if (program)
    return {std::getenv("WINDOW_BENCH_PROGRAM") ? std::getenv("WINDOW_BENCH_PROGRAM")
                                                : MORVANE_PROGRAM};
  return {MINIBROWSER, "http://127.0.0.1:" + std::to_string(interface_server().port()) + "/"};
}

testsupport::Child start(const std::vector<std::string>& args) {
  testsupport::Child c({.argv = args});
  c.close_input();
  return c;
}

void stop(testsupport::Child& c) {
  c.signal(SIGTERM);
  (void)c.wait(std::chrono::minutes(1));
}

void BM_Pss(benchmark::State& state, bool program) {
  for (auto _ : state) {
    auto began = std::chrono::steady_clock::now();
    auto child = start(command(program));
    if (!child.started()) return state.SkipWithError("cannot start the program");
    const pid_t pid = child.pid();
    std::this_thread::sleep_for(kSettle);
    state.counters["pss_mib"] = tree_pss_mib(pid);
    stop(child);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  }
}

void BM_IdleCpu(benchmark::State& state, bool program) {
  const bool breakdown = std::getenv("WINDOW_BENCH_THREADS") != nullptr;
  for (auto _ : state) {
    auto began = std::chrono::steady_clock::now();
    auto child = start(command(program));
    if (!child.started()) return state.SkipWithError("cannot start the program");
    const pid_t pid = child.pid();
    std::this_thread::sleep_for(kSettle);
    const auto before = tree_threads(pid);
    std::vector<std::map<std::string, ThreadRun>> seconds;
    auto last = before;
    auto tick = std::chrono::steady_clock::now();
    for (int s = 0; s < kIdle / std::chrono::seconds(1); ++s) {
      tick += std::chrono::seconds(1);
      std::this_thread::sleep_until(tick);
      if (!breakdown) continue;
      auto now = tree_threads(pid);
      seconds.push_back(spent(last, now));
      last = std::move(now);
    }
    const auto threads = spent(before, tree_threads(pid));
    state.counters["idle_cpu_s"] = total_s(threads);
    if (breakdown) print_breakdown(threads, seconds);
    stop(child);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  }
}

BENCHMARK_CAPTURE(BM_Pss, program, true)->Iterations(1)->UseManualTime();
BENCHMARK_CAPTURE(BM_Pss, minibrowser, false)->Iterations(1)->UseManualTime();
BENCHMARK_CAPTURE(BM_IdleCpu, program, true)->Iterations(1)->UseManualTime();
BENCHMARK_CAPTURE(BM_IdleCpu, minibrowser, false)->Iterations(1)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
