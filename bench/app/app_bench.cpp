// A press of 生成, the cost a user feels, beside its floor: a real press (a mouse click on the
// button) until the window's caption changes, against the stand-in service on loopback, beside
// a floor Qt window doing the same exchange: the boxes' texts to GBK with iconv, the same form
// body, bare libcurl with the options the tool sets (bench/support/curl_floor.h), the answer read
// with nlohmann-json and shown. Before timing, one press of each against a recorder checks that
// both send the same bytes. The wait for the caption spins the event loop, so a window whose
// query ends later on the GUI thread is timed to that end. Both keep their connection from one
// press to the next.
//
// Each run is a fresh child process of one window (this binary again, on the same three cores
// for both sides: taskset), started as the tool starts; the tool's children and the floor's take
// turns. A child shows its window, presses once (the first press, which pays for libcurl's global
// set-up on both sides, since neither does it ahead), then presses steadily, and reports the
// first press's time, its median steady press and the CPU time per steady press: user plus
// system over all the process's threads from the first press's end to 200 ms after the last
// press, idle time and any helper's work included. The presses come back to back (the next as
// soon as the window takes one, the first as soon as the window is shown) and 200 ms apart (the
// names end in "_200ms_apart"), so that work done ahead in idle time is seen both ways.
//   press_to_caption_ratio    the tool's median steady press over the floor's
//   press_cpu_ratio           the tool's CPU per press over the floor's
//   first_press_ratio         the tool's first press over the floor's first press
// Between presses (untimed) each window gets its caption and result box back and its button
// enabled again. Google Benchmark's table goes to stderr; stdout gets "name: value" lines.
// "--presses=N" / "--floor-presses=N" press one window N times and do nothing else, for a
// profiler (perf record, valgrind --tool=callgrind).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <QtTest/QTest>
#include <nlohmann/json.hpp>

#include "bench/support/cpu.h"
#include "bench/support/curl_floor.h"
#include "bench/support/request_recorder.h"
#include "bench/support/rounds.h"
#include "safeurl/app/main_window.h"
#include "safeurl/platform/script/script_control.h"
#include "safeurl/platform/stream/stream.h"
#include "safeurl/settings/build_settings.h"
#include "safeurl/tools/service_process.h"

extern char** environ;

namespace {

QString u8(const char* s) { return QString::fromUtf8(s); }

// ---- The floor window ----------------------------------------------------------------------

// The least Qt program doing the tool's job: the same boxes, the same press, the same exchange.
class FloorWindow : public QWidget {
 public:
  explicit FloorWindow(const std::string& service_url) : post_(service_url) {
    namespace build = safeurl::build;
    setWindowTitle(u8("域名拦截检测"));
    user_ = new QLineEdit(build::kDemoUser, this);
    password_ = new QLineEdit(build::kDemoPassword, this);
    url_ = new QLineEdit(build::kExampleUrl, this);
    result_ = new QLineEdit(this);
    button_ = new QPushButton(u8("生成"), this);
    button_->setGeometry(195, 182, 104, 32);
    QObject::connect(button_, &QPushButton::clicked, this, [this] { on_press(); });
  }
  QAbstractButton* button() const { return button_; }
  QLineEdit* result_box() const { return result_; }

 private:
  void on_press() {
    const std::string body = bench_support::floor_form_body(
        user_->text().toStdString(), password_->text().toStdString(), url_->text().toStdString());
    std::string answer;
    if (!post_.run(body, &answer)) return;
    const nlohmann::json doc = nlohmann::json::parse(answer, nullptr, false);
    if (doc.is_discarded() || doc.is_null()) return;
    const auto msg = doc.find("msg");
    const QString text = msg != doc.end() && msg->is_string()
                             ? QString::fromStdString(msg->get<std::string>())
                             : QString();
    setWindowTitle(windowTitle() + ":" + text);
    result_->setText(text);
  }

  bench_support::FloorPost post_;
  QLineEdit* user_;
  QLineEdit* password_;
  QLineEdit* url_;
  QLineEdit* result_;
  QPushButton* button_;
};

// ---- Pressing ------------------------------------------------------------------------------

// A window to press: the tool's or the floor, shown, with its button and result box.
class Pressable {
 public:
  static std::unique_ptr<Pressable> tool(const std::string& service_url) {
    // As the tool runs its queries: its own check, with the components it creates by name
    // registered as the tool's start-up registers them.
    platform::stream::register_component();
    platform::script::register_component();
    auto* window = new safeurl::MainWindow(safeurl::CheckOptions{safeurl::Text(service_url)},
                                           safeurl::check_safe_url);
    return std::unique_ptr<Pressable>(
        new Pressable(window, window->findChild<QAbstractButton*>(u8("按钮_生成")),
                      window->findChild<QLineEdit*>(u8("编辑框_result"))));
  }
  static std::unique_ptr<Pressable> floor(const std::string& service_url) {
    auto* window = new FloorWindow(service_url);
    return std::unique_ptr<Pressable>(
        new Pressable(window, window->button(), window->result_box()));
  }

  // Shows the window; false when it is not exposed within 5 s or has no button.
  bool show() {
    window_->show();
    return button_ != nullptr && result_ != nullptr && QTest::qWaitForWindowExposed(window_.get());
  }

  // Clicks the button and spins the event loop until the caption changes; false when it has
  // not changed within 10 s.
  bool press() {
    const QString before = window_->windowTitle();
    QTest::mouseClick(button_, Qt::LeftButton);
    return spin_until([&] { return window_->windowTitle() != before; });
  }

  // Gives the window its first caption and an empty result box back, and waits until its button
  // takes presses again.
  bool reset() {
    window_->setWindowTitle(caption_);
    result_->clear();
    return spin_until([&] { return button_->isEnabled(); });
  }

 private:
  Pressable(QWidget* window, QAbstractButton* button, QLineEdit* result)
      : window_(window), button_(button), result_(result), caption_(window->windowTitle()) {
    // Wakes the loop now and then, so that a wait that sees no event still meets its deadline.
    heartbeat_.start(100);
  }

  template <class Done>
  bool spin_until(Done done) {
    const QDeadlineTimer deadline(10000);
    while (!done()) {
      if (deadline.hasExpired()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
  }

  std::unique_ptr<QWidget> window_;
  QAbstractButton* button_;
  QLineEdit* result_;
  QString caption_;
  QTimer heartbeat_;
};

// The spacing of presses: back to back (the next press as soon as the window takes one), or
// with 200 ms of idle time, the event loop running, before each press. Work a window does ahead
// in idle time counts only where both are shown.
constexpr int kApartMs = 200;
// Idle time after a child's last press that its CPU figure still counts, so that work a press
// leaves for later (on a helper thread, say) is counted too.
constexpr int kSettleMs = 200;

// True when one press of each window sends the same bytes.
bool same_request() {
  bench_support::RequestRecorder recorder(R"({"code":0,"msg":"ok"})");
  auto tool = Pressable::tool(recorder.url());
  auto floor = Pressable::floor(recorder.url());
  const bool pressed = tool->show() && floor->show() && tool->press() && floor->press();
  const std::vector<std::string> seen = recorder.requests();
  if (pressed && seen.size() == 2 && seen[0] == seen[1]) return true;
  std::fprintf(stderr, "app_bench: the floor's request differs from the tool's\n");
  for (const std::string& r : seen) std::fprintf(stderr, "---\n%s\n", r.c_str());
  return false;
}

// ---- Children --------------------------------------------------------------------------------

// Runs the event loop for `ms` with nothing to do, as the tool waits for the user.
void idle(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// The press child: starts as the tool starts (or as the floor does: nothing registered), shows
// the window, presses once, then `steady` times more, each press after `gap_ms` of idle time,
// and prints "<first seconds> <median steady seconds> <CPU seconds per steady press>".
int press_child(const std::string& mode, const std::string& service_url, int gap_ms, int steady,
                int argc, char** argv) {
  const bool tool = mode == "tool";
  QApplication app(argc, argv);
  auto window = tool ? Pressable::tool(service_url) : Pressable::floor(service_url);
  if (!window->show()) return 1;
  std::vector<double> times;
  double cpu_start = 0;
  for (int k = 0; k <= steady; ++k) {
    if (gap_ms > 0) idle(gap_ms);
    const auto start = std::chrono::steady_clock::now();
    if (!window->press()) return 1;
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!window->reset()) return 1;
    if (k == 0) cpu_start = bench_support::process_cpu_seconds();
  }
  idle(kSettleMs);
  const double cpu = bench_support::process_cpu_seconds() - cpu_start;
  const double first = times.front();
  times.erase(times.begin());
  std::printf("%.9f %.9f %.9f\n", first, bench_support::median(times), cpu / steady);
  return 0;
}

std::string self_path() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Runs this binary with `args` after `prefix` (taskset's, say) and waits for it; its standard
// output into *out. False when it could not start or did not exit with status 0.
bool run_self(const std::vector<std::string>& prefix, std::vector<std::string> args,
              std::string* out) {
  std::vector<std::string> command = prefix;
  command.push_back(self_path());
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : command) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipe_fds[2] = {-1, -1};
  if (::pipe(pipe_fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  pid_t pid = -1;
  const bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  out->clear();
  char buf[256];
  ssize_t got = 0;
  while (started && (got = ::read(pipe_fds[0], buf, sizeof buf)) > 0) {
    out->append(buf, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  if (!started) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The figures of fresh press children of one window at one spacing.
struct PressRuns {
  PressRuns(std::string m, std::string url, int gap, int steady_presses,
            std::vector<std::string> pin)
      : mode(std::move(m)),
        service_url(std::move(url)),
        gap_ms(gap),
        steady_count(steady_presses),
        prefix(std::move(pin)) {}

  std::string mode;
  std::string service_url;
  int gap_ms;
  int steady_count;
  std::vector<std::string> prefix;
  std::vector<double> first;
  std::vector<double> steady;
  std::vector<double> cpu;

  bench_support::Side side() {
    return {mode, [this] {
              std::string out;
              double f = 0;
              double s = 0;
              double c = 0;
              if (!run_self(prefix,
                            {"--child=presses", mode, service_url, std::to_string(gap_ms),
                             std::to_string(steady_count)},
                            &out) ||
                  std::sscanf(out.c_str(), "%lf %lf %lf", &f, &s, &c) != 3) {
                return false;
              }
              first.push_back(f);
              steady.push_back(s);
              cpu.push_back(c);
              return true;
            }};
  }
};

// The press figures of both windows at one spacing; `suffix` ends their names.
struct PressPair {
  PressPair(const std::string& service_url, int gap_ms, int steady, std::string name_suffix,
            const std::vector<std::string>& pin)
      : tool("tool", service_url, gap_ms, steady, pin),
        floor("floor", service_url, gap_ms, steady, pin),
        suffix(std::move(name_suffix)),
        rounds("press" + suffix, {tool.side(), floor.side()}) {}

  void print() const {
    // The children's figures of the kept rounds (a warm-up child of each came first).
    const auto n = static_cast<std::ptrdiff_t>(rounds.times("tool").size());
    const auto kept = [n](const std::vector<double>& all) {
      return bench_support::median({all.end() - n, all.end()});
    };
    const char* x = suffix.c_str();
    const double t = kept(tool.steady);
    const double f = kept(floor.steady);
    std::printf("press_to_caption%s_us: %.1f\n", x, t * 1e6);
    std::printf("floor_press_to_caption%s_us: %.1f\n", x, f * 1e6);
    std::printf("press_to_caption_ratio%s: %.3f\n", x, t / f);
    const double tc = kept(tool.cpu);
    const double fc = kept(floor.cpu);
    std::printf("press_cpu%s_us: %.1f\n", x, tc * 1e6);
    std::printf("floor_press_cpu%s_us: %.1f\n", x, fc * 1e6);
    std::printf("press_cpu_ratio%s: %.3f\n", x, tc / fc);
    const double tf = kept(tool.first);
    const double ff = kept(floor.first);
    std::printf("first_press%s_us: %.1f\n", x, tf * 1e6);
    std::printf("floor_first_press%s_us: %.1f\n", x, ff * 1e6);
    std::printf("first_press_ratio%s: %.3f\n", x, tf / ff);
  }

  PressRuns tool;
  PressRuns floor;
  std::string suffix;
  bench_support::Comparison rounds;
};

// N presses of one window and nothing else, for a profiler.
int presses_only(bool tool, const std::string& service_url, int n) {
  auto window = tool ? Pressable::tool(service_url) : Pressable::floor(service_url);
  if (!window->show()) return 1;
  for (int k = 0; k < n; ++k) {
    if (!window->press() || !window->reset()) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--child=presses") == 0 && i + 4 < argc) {
      return press_child(argv[i + 1], argv[i + 2], std::atoi(argv[i + 3]), std::atoi(argv[i + 4]),
                         1, argv);
    }
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);  // children inherit it
  int qt_argc = 1;
  QApplication app(qt_argc, argv);
  standin::ServiceProcess service(SAFEURL_SERVICE_EXECUTABLE);
  if (!service.ok()) {
    std::fprintf(stderr, "app_bench: the stand-in service did not start\n");
    return 1;
  }
  for (int i = 1; i < argc; ++i) {
    for (const auto& [flag, tool] :
         {std::pair{"--presses=", true}, std::pair{"--floor-presses=", false}}) {
      const std::size_t n = std::strlen(flag);
      if (std::strncmp(argv[i], flag, n) == 0) {
        return presses_only(tool, service.api_url(), std::atoi(argv[i] + n));
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  if (!same_request()) return 1;

  // The children run on three cores; the stand-in service, started before, is not pinned.
  const std::string cores = bench_support::three_cores();
  const std::vector<std::string> pin = bench_support::taskset_prefix(cores);
  PressPair back_to_back(service.api_url(), 0, 100, "", pin);
  back_to_back.rounds.register_benchmark(15);
  PressPair apart(service.api_url(), kApartMs, 10, "_200ms_apart", pin);
  apart.rounds.register_benchmark(9);
  bench_support::run_benchmarks_to_stderr();

  std::printf("pinned_cores: %s\n", pin.empty() ? "none" : cores.c_str());
  if (back_to_back.rounds.ran()) back_to_back.print();
  if (apart.rounds.ran()) apart.print();
  return back_to_back.rounds.failed() || apart.rounds.failed() ? 1 : 0;
}
