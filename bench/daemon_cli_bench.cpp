// Durable puts through the daemon's /cli route from 1, 8 and 32 keep-alive
// HTTP clients at once, against SQLite in WAL mode with synchronous=FULL (one
// row per transaction) driven by as many writer threads, on the same disk, in
// alternating rounds of equal size (each round: every thread makes 400 / N
// puts, at least 20, through the daemon and into each SQLite shape, the order
// of the three reversed each round, for 8 s and at least three rounds). The
// peer is the faster SQLite shape. Both sides are warmed alike: the daemon and
// the two SQLite databases live through every client count, and each count
// begins with one untimed round on every side. Prints the time per put of each
// and the ratios the goals are stated in, beside the disk's own flush time
// taken the way both logs write (64 bytes over zeros already written to a
// file beside the data, then fdatasync), sampled before every round: the
// ratio of a put that waits for the disk means little without it. At one
// client the rounds also time an empty request, a POST to a path no route
// serves (answered 404 from its head on the same keep-alive connection): the
// floor of a round trip to the daemon, which SQLite in process does without;
// so one client's ratio is also given against SQLite's put plus that round
// trip.
//   bench_daemon_cli
//   ZELVANE_BENCH_CLIENTS=1 bench_daemon_cli   (only the client counts named, comma-separated)
// The daemon is the installed command's `zelvane serve` (ZELVANE_COMMAND,
// else the .venv of the tree this program was built in) under fsync
// `always`, in a temporary data directory; it is stopped at the end. The
// files go to a fresh directory under $ZELVANE_BENCH_DIR, else $TMPDIR, else
// /tmp, removed at the end.

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "durable_writers.h"
#include "processes.h"

extern char** environ;

namespace zelvane {
namespace {

namespace fs = std::filesystem;
using bench::SqliteWriters;
using bench::timed_threads;
using bench::zelvane_command;

const std::string kValue = R"({"text":"a decision an agent wrote down","tags":["x","y"]})";

fs::path g_work;       // removed at exit
pid_t g_daemon = -1;   // stopped at exit

void clean_up() {
  if (g_daemon > 0) {
    ::kill(g_daemon, SIGTERM);
    ::waitpid(g_daemon, nullptr, 0);
    g_daemon = -1;
  }
  std::error_code ignored;
  if (!g_work.empty()) fs::remove_all(g_work, ignored);
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_daemon_cli: %s\n", what.c_str());
  clean_up();
  std::exit(1);
}

std::string key_of(int64_t i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "proj:note:%08lld", static_cast<long long>(i));
  return buf;
}

struct Endpoint {
  int port = 0;
  std::string token;
};

// Starts `zelvane serve` on `data` with its log in `log`, and waits until it
// has published its port.
Endpoint start_daemon(const std::string& command, const fs::path& data, const fs::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> args = {command, "serve", "--data-dir", data.string(), "--fsync", "always",
                                   "--idle-timeout", "0"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = ::posix_spawn(&g_daemon, command.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    g_daemon = -1;
    die("cannot start " + command + ": " + std::strerror(rc));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(g_daemon, &status, WNOHANG) == g_daemon) {
      g_daemon = -1;
      std::ifstream in(log);
      std::stringstream text;
      text << in.rdbuf();
      die("the daemon exited early: " + text.str());
    }
    std::ifstream in(data / "zelvane.endpoint");
    if (in) {
      std::stringstream text;
      text << in.rdbuf();
      auto endpoint = nlohmann::json::parse(text.str(), nullptr, false);
      if (endpoint.is_object() && endpoint.value("pid", -1) == g_daemon && endpoint.value("port", 0) > 0)
        return {endpoint["port"].get<int>(), endpoint["token"].get<std::string>()};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  die("the daemon published no port within 30 s");
}

// One keep-alive HTTP/1.1 connection to the daemon, blocking.
class Connection {
 public:
  explicit Connection(const Endpoint& endpoint) : endpoint_(endpoint) { connect(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Sends one POST and reads its answer; gives the status and the body.
  std::pair<int, std::string> post(const std::string& route, const std::string& body) {
    std::string request = "POST " + route + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(endpoint_.port) +
                          "\r\nAuthorization: Bearer " + endpoint_.token +
                          "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body;
    for (size_t sent = 0; sent < request.size();) {
      ssize_t n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) die(std::string("send: ") + std::strerror(errno));
      sent += static_cast<size_t>(n);
    }
    size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) fill();
    std::string head = buffer_.substr(0, head_end);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const int status = std::atoi(head.c_str() + head.find(' ') + 1);
    const size_t at = head.find("\r\ncontent-length:");
    if (at == std::string::npos) die("an answer without Content-Length: " + head);
    const size_t length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
    const bool close = head.find("\r\nconnection: close") != std::string::npos;
    while (buffer_.size() < head_end + 4 + length) fill();
    std::string answer = buffer_.substr(head_end + 4, length);
    buffer_.erase(0, head_end + 4 + length);
    if (close) {
      ++reconnects_;
      ::close(fd_);
      buffer_.clear();
      connect();
    }
    return {status, std::move(answer)};
  }

  int reconnects() const { return reconnects_; }

 private:
  void connect() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) die(std::string("socket: ") + std::strerror(errno));
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(endpoint_.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      die(std::string("connect: ") + std::strerror(errno));
  }

  void fill() {
    char chunk[4096];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) die("the daemon closed the connection");
    buffer_.append(chunk, static_cast<size_t>(n));
  }

  Endpoint endpoint_;
  int fd_ = -1;
  std::string buffer_;
  int reconnects_ = 0;
};

// The body of one put, as the command's client sends it.
std::string put_call(const std::string& key) {
  nlohmann::json put = {{"key", key},          {"value", kValue},  {"importance", nullptr},
                        {"embedding", nullptr}, {"ttl_commits", nullptr}, {"meta", nlohmann::json::array()},
                        {"sources", nlohmann::json::array()}, {"source_hashes", nullptr},
                        {"allow_secret", nullptr}};
  nlohmann::json call = {{"branch", "main"}, {"command", {{"Put", put}}}, {"namespace", nullptr}};
  return call.dump();
}

void stop_daemon(const Endpoint& endpoint) {
  {
    Connection conn(endpoint);
    conn.post("/shutdown", "");
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(g_daemon, nullptr, WNOHANG) == g_daemon) {
      g_daemon = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  die("the daemon did not stop within 30 s of /shutdown");
}

// The CPU time the daemon has used so far (user and system), in microseconds.
double daemon_cpu_us() {
  std::ifstream in("/proc/" + std::to_string(g_daemon) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields 14 and 15 (utime, stime) follow the command name, which ends at the last ')'.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stod(field);
  }
  return ticks * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The disk's flush as a log that writes over space it reserved: a file of
// zeros written and synced once, then each sample writes 64 bytes at the next
// place in it and times the fdatasync that follows. Not copyable.
class FlushProbe {
 public:
  explicit FlushProbe(const fs::path& dir) : path_(dir / "flush-probe") {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0) die("cannot open " + path_.string() + ": " + std::strerror(errno));
    const std::string zeros(kRegion, '\0');
    if (::pwrite(fd_, zeros.data(), zeros.size(), 0) != static_cast<ssize_t>(zeros.size()))
      die("cannot write the probe's zeros");
    if (::fsync(fd_) != 0) die(std::string("fsync: ") + std::strerror(errno));
  }
  FlushProbe(const FlushProbe&) = delete;
  FlushProbe& operator=(const FlushProbe&) = delete;
  ~FlushProbe() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }

  // Adds `count` flush times to `samples`, in us.
  void sample(int count, std::vector<double>& samples) {
    const std::string bytes(64, 'x');
    for (int i = 0; i < count; ++i) {
      if (offset_ + bytes.size() > kRegion) offset_ = 0;
      if (::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset_)) != static_cast<ssize_t>(bytes.size()))
        die("cannot write the probe");
      offset_ += bytes.size();
      const auto t0 = std::chrono::steady_clock::now();
      if (::fdatasync(fd_) != 0) die(std::string("fdatasync: ") + std::strerror(errno));
      samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
  }

 private:
  static constexpr size_t kRegion = 1 << 20;
  fs::path path_;
  int fd_ = -1;
  size_t offset_ = 0;
};

double median_of(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The context switches the daemon's threads have made so far, voluntary and
// not (a thread that has ended no longer counts).
double daemon_switches() {
  double switches = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(g_daemon) + "/task", ec)) {
    std::ifstream in(task.path() / "status");
    for (std::string line; std::getline(in, line);) {
      if (line.find("ctxt_switches:") != std::string::npos) switches += std::stod(line.substr(line.find(':') + 1));
    }
  }
  return switches;
}

struct Figures {
  double ours_us = 0, own_us = 0, shared_us = 0;
  double daemon_cpu_us = 0;  // the daemon's CPU per put
  double daemon_switches = 0;  // the daemon's context switches per put
  double flush_min_us = 0, flush_median_us = 0;  // the disk's flush
  double empty_us = 0, empty_cpu_us = 0;  // an empty request's round trip and the daemon's CPU (one client)
  int64_t rounds = 0;
};

// What every client count shares: the daemon, the two SQLite shapes (their
// databases kept from count to count, as the daemon's store is), the disk
// probe, and the next key to write.
struct Sides {
  const Endpoint& endpoint;
  SqliteWriters& own_db;
  SqliteWriters& shared_db;
  FlushProbe& probe;
  int64_t base = 0;
};

Figures run_writers(Sides& sides, int threads) {
  const int per_thread = std::max(20, 400 / threads);
  constexpr auto kBudget = std::chrono::seconds(8);
  std::vector<std::unique_ptr<Connection>> conns;
  for (int t = 0; t < threads; ++t) conns.push_back(std::make_unique<Connection>(sides.endpoint));
  double ours = 0, own = 0, shared = 0, cpu = 0, switches = 0, empty = 0, empty_cpu = 0;
  auto key = [&](int t, int i) { return key_of(sides.base + static_cast<int64_t>(t) * per_thread + i); };
  // Each side writes one round's puts and adds its wall time to `into`.
  auto daemon_round = [&](double& into) {
    const double cpu_before = daemon_cpu_us();
    const double switches_before = daemon_switches();
    into += timed_threads(threads, [&](int t) {
      for (int i = 0; i < per_thread; ++i) {
        auto [status, answer] = conns[static_cast<size_t>(t)]->post("/cli", put_call(key(t, i)));
        if (status != 200) die("a put answered " + std::to_string(status) + ": " + answer);
      }
    });
    cpu += daemon_cpu_us() - cpu_before;
    switches += daemon_switches() - switches_before;
    if (threads == 1) {
      const double empty_cpu_before = daemon_cpu_us();
      empty += timed_threads(1, [&](int) {
        for (int i = 0; i < per_thread; ++i) {
          auto [status, answer] = conns[0]->post("/no-such-route", "");
          if (status != 404) die("an empty request answered " + std::to_string(status) + ": " + answer);
        }
      });
      empty_cpu += daemon_cpu_us() - empty_cpu_before;
    }
  };
  auto sqlite_round = [&](SqliteWriters& db, double& into) {
    into += timed_threads(threads, [&](int t) {
      for (int i = 0; i < per_thread; ++i) db.put(t, key(t, i));
    });
  };
  const std::vector<std::function<void()>> round = {[&] { daemon_round(ours); },
                                                    [&] { sqlite_round(sides.own_db, own); },
                                                    [&] { sqlite_round(sides.shared_db, shared); }};
  auto next_keys = [&] { sides.base += static_cast<int64_t>(threads) * per_thread; };

  // The untimed round that warms every side at this count.
  for (const auto& side : round) side();
  next_keys();
  ours = own = shared = cpu = switches = empty = empty_cpu = 0;

  Figures f;
  std::vector<double> flushes;
  const auto start = std::chrono::steady_clock::now();
  while (f.rounds < 3 || std::chrono::steady_clock::now() - start < kBudget) {
    sides.probe.sample(8, flushes);
    if (f.rounds % 2 == 0) {
      for (const auto& side : round) side();
    } else {
      for (auto side = round.rbegin(); side != round.rend(); ++side) (*side)();
    }
    next_keys();
    ++f.rounds;
  }
  for (const auto& conn : conns) {
    if (conn->reconnects() != 0) die("the daemon closed a keep-alive connection");
  }
  const double puts = static_cast<double>(f.rounds) * threads * per_thread;
  f.ours_us = ours / puts;
  f.own_us = own / puts;
  f.shared_us = shared / puts;
  f.daemon_cpu_us = cpu / puts;
  f.daemon_switches = switches / puts;
  f.empty_us = empty / puts;
  f.empty_cpu_us = empty_cpu / puts;
  f.flush_min_us = *std::min_element(flushes.begin(), flushes.end());
  f.flush_median_us = median_of(flushes);
  return f;
}

}  // namespace
}  // namespace zelvane

int main() {
  using namespace zelvane;
  g_work = bench::make_bench_dir("zelvane-bench-daemon");
  if (g_work.empty()) die("cannot create a directory for the benchmark's files");
  const std::string command = zelvane_command();
  const Endpoint endpoint = start_daemon(command, g_work / "data", g_work / "daemon.log");
  std::printf("daemon: %s serve, fsync always, files under %s\n", command.c_str(), g_work.c_str());
  std::vector<int> client_counts = {1, 8, 32};
  if (const char* named = std::getenv("ZELVANE_BENCH_CLIENTS"); named && *named) {
    client_counts.clear();
    std::stringstream list(named);
    for (std::string item; std::getline(list, item, ',');) {
      if (std::atoi(item.c_str()) > 0) client_counts.push_back(std::atoi(item.c_str()));
    }
  }
  if (client_counts.empty()) die("ZELVANE_BENCH_CLIENTS names no client count");
  {
    const int most = *std::max_element(client_counts.begin(), client_counts.end());
    SqliteWriters own_db(g_work / "sqlite-own", most, false, kValue);
    SqliteWriters shared_db(g_work / "sqlite-shared", most, true, kValue);
    FlushProbe probe(g_work);
    Sides sides{endpoint, own_db, shared_db, probe};
    for (int threads : client_counts) {
      const Figures f = run_writers(sides, threads);
      const double best = std::min(f.own_us, f.shared_us);
      const char* goal = threads == 1    ? "goal >= 0.8"
                         : threads == 32 ? "goal >= 4, on a disk that flushes in under 300 us"
                                         : "measured";
      std::printf(
          "%2d clients: /cli %.0f us a put (the daemon's CPU %.0f us, %.1f context switches), SQLite %.0f us (a "
          "connection per thread %.0f, one shared %.0f), %lld rounds; durable puts/s, ours / SQLite: %.2f (%s); "
          "the disk's flush %.0f us (min %.0f)\n",
          threads, f.ours_us, f.daemon_cpu_us, f.daemon_switches, best, f.own_us, f.shared_us,
          static_cast<long long>(f.rounds), best / f.ours_us, goal, f.flush_median_us, f.flush_min_us);
      if (threads == 1) {
        std::printf(" 1 client, an empty request: %.0f us a round trip (the daemon's CPU %.0f us)\n", f.empty_us,
                    f.empty_cpu_us);
        std::printf(" 1 client, durable puts/s, ours / (SQLite + one empty round trip): %.2f\n",
                    (best + f.empty_us) / f.ours_us);
      }
      std::fflush(stdout);
    }
  }
  stop_daemon(endpoint);
  clean_up();
  return 0;
}
