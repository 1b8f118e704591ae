// The tool's costs a user feels, each beside its floor, the sides taking turns:
//  - start-up: this binary started again as a child that loads the main window and quits after
//    its first paint, beside a child that does the same with a bare Qt window holding the same
//    ten controls (both on Qt's offscreen platform; both children are this binary, so loading
//    it costs both the same). Figure: startup_ratio.
//  - a press: a real press of 生成 (a mouse click on the button) until the window's caption
//    changes, against the stand-in service on loopback, beside a floor Qt window doing the same
//    exchange: the boxes' texts to GBK with iconv, the same form body, bare libcurl with the
//    options the tool sets (bench/support/curl_floor.h), the answer read with nlohmann-json and
//    shown. Before timing, one press of each against a recorder checks that both send the same
//    bytes. The wait for the caption spins the event loop, so a window whose query ends later
//    on the GUI thread is timed to that end. Both open a fresh connection per press. Figure:
//    press_to_caption_ratio.
//  - the first press: a fresh process of each window shows it, presses once, then presses
//    steadily; the first press over the median steady press, medians over fresh processes.
//    Figures: first_press_ratio (the tool's) and floor_first_press_ratio.
// The engines' heaps are made ahead in idle time (platform/script/heap_reserve.h), so both
// press figures come twice: with presses back to back (the next press as soon as the window
// takes one, the first as soon as the window is shown), and with presses 200 ms apart (the
// names end in "_200ms_apart").
// Between presses (untimed) each window gets its caption and result box back and its button
// enabled again. Google Benchmark's table goes to stderr; stdout gets "name: value" lines.
// "--presses=N" / "--floor-presses=N" press one window N times and do nothing else, for a
// profiler (perf record, valgrind --tool=callgrind).
#include <iconv.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <QtTest/QTest>
#include <nlohmann/json.hpp>

#include "bench/support/curl_floor.h"
#include "bench/support/request_recorder.h"
#include "bench/support/rounds.h"
#include "safeurl/app/build_settings.h"
#include "safeurl/app/main_window.h"
#include "safeurl/platform/script/script_control.h"
#include "safeurl/platform/stream/stream.h"
#include "safeurl/tools/service_process.h"

extern char** environ;

namespace {

QString u8(const char* s) { return QString::fromUtf8(s); }

// ---- The floor window ----------------------------------------------------------------------

// `s` in GBK, through one iconv descriptor opened at the first use.
std::string to_gbk(const QString& s) {
  static const iconv_t cd = iconv_open("GBK", "UTF-8");
  std::string in = s.toUtf8().toStdString();
  std::string out(in.size() * 2, '\0');
  char* from = in.data();
  std::size_t from_left = in.size();
  char* to = out.data();
  std::size_t to_left = out.size();
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  iconv(cd, &from, &from_left, &to, &to_left);
  out.resize(out.size() - to_left);
  return out;
}

// application/x-www-form-urlencoded over bytes: letters, digits and "*-._" stay, a space is
// "+", every other byte "%XX".
std::string form_encode(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::strchr("*-._", c) != nullptr) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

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
    const std::string body = "username=" + form_encode(to_gbk(user_->text())) +
                             "&password=" + form_encode(to_gbk(password_->text())) +
                             "&url=" + form_encode(to_gbk(url_->text()));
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
    auto* window = new safeurl::MainWindow(safeurl::Text(service_url));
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

bench_support::Side press_side(const char* name, Pressable& window, int gap_ms, bool& reset_ok) {
  bench_support::Side side{name, [&window] { return window.press(); }};
  if (gap_ms > 0) side.before = [gap_ms] { QTest::qWait(gap_ms); };
  side.after = [&window, &reset_ok] { reset_ok = window.reset() && reset_ok; };
  return side;
}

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

// Quits the application once the first paint of the watched window is done (the quit is queued
// behind the paint and its flush to the screen).
class FirstPaintQuitter : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !painted_) {
      painted_ = true;
      QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  bool painted_ = false;
};

// The start-up children: the tool's window, or the same window written directly in Qt.
int startup_child(const std::string& mode, int argc, char** argv) {
  FirstPaintQuitter quitter;
  if (mode == "window") {
    // As the tool starts: the platform layer, then the window from its description.
    platform::stream::register_component();
    platform::script::register_component();
    QApplication app(argc, argv);
    safeurl::MainWindow window(safeurl::CheckOptions{});
    window.installEventFilter(&quitter);
    window.show();
    return QApplication::exec();
  }
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(u8("域名拦截检测"));
  window.move(50, 50);
  window.resize(380, 250);
  const auto place = [](QWidget* w, int x, int y, int width, int height) {
    w->setGeometry(x, y, width, height);
  };
  place(new QLabel(u8("帮助QQ10000"), &window), 28, 187, 112, 24);
  auto* url_label = new QLabel(u8("待检测网址："), &window);
  place(url_label, 22, 108, 72, 24);
  auto* url = new QLineEdit("http://www.example.com/", &window);
  place(url, 106, 111, 234, 20);
  place(new QPushButton(u8("生成"), &window), 195, 182, 104, 32);
  auto* result_label = new QLabel(u8("结果："), &window);
  place(result_label, 11, 150, 52, 24);
  auto* password_label = new QLabel(u8("密码:"), &window);
  place(password_label, 66, 71, 40, 24);
  auto* user_label = new QLabel(u8("用户名:"), &window);
  place(user_label, 64, 31, 48, 24);
  auto* result = new QLineEdit(&window);
  place(result, 72, 153, 296, 20);
  auto* password = new QLineEdit("demo123", &window);
  password->setEchoMode(QLineEdit::Password);
  place(password, 120, 72, 152, 20);
  auto* user = new QLineEdit("demo", &window);
  place(user, 120, 32, 152, 20);
  user_label->setBuddy(user);
  password_label->setBuddy(password);
  url_label->setBuddy(url);
  result_label->setBuddy(result);
  window.installEventFilter(&quitter);
  window.show();
  return QApplication::exec();
}

// The first-press child: starts as the tool starts, shows the window (the tool's or the floor),
// presses once, then `steady` times more, each press after `gap_ms` of idle time, and prints
// "<first seconds> <median steady seconds>".
int first_press_child(const std::string& mode, const std::string& service_url, int gap_ms,
                      int steady, int argc, char** argv) {
  const bool tool = mode == "tool";
  if (tool) {
    platform::stream::register_component();
    platform::script::register_component();
  }
  QApplication app(argc, argv);
  auto window = tool ? Pressable::tool(service_url) : Pressable::floor(service_url);
  if (!window->show()) return 1;
  std::vector<double> times;
  for (int k = 0; k <= steady; ++k) {
    if (gap_ms > 0) QTest::qWait(gap_ms);
    const auto start = std::chrono::steady_clock::now();
    if (!window->press()) return 1;
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!window->reset()) return 1;
  }
  const double first = times.front();
  times.erase(times.begin());
  std::printf("%.9f %.9f\n", first, bench_support::median(times));
  return 0;
}

std::string self_path() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Runs this binary with `args` and waits for it; its standard output into *out when given.
// False when it could not start or did not exit with status 0.
bool run_self(std::vector<std::string> args, std::string* out = nullptr) {
  const std::string self = self_path();
  std::vector<char*> argv{const_cast<char*>(self.c_str())};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipe_fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out != nullptr) {
    if (::pipe(pipe_fds) != 0) return false;
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  }
  pid_t pid = -1;
  const bool started =
      posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (out != nullptr) {
    ::close(pipe_fds[1]);
    out->clear();
    char buf[256];
    ssize_t got = 0;
    while (started && (got = ::read(pipe_fds[0], buf, sizeof buf)) > 0) {
      out->append(buf, static_cast<std::size_t>(got));
    }
    ::close(pipe_fds[0]);
  }
  if (!started) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// First and steady press times of fresh processes of one window, `gap_ms` apart.
struct FirstPresses {
  FirstPresses(std::string m, std::string url, int gap, int steady_presses)
      : mode(std::move(m)),
        service_url(std::move(url)),
        gap_ms(gap),
        steady_count(steady_presses) {}

  std::string mode;
  std::string service_url;
  int gap_ms;
  int steady_count;
  std::vector<double> first;
  std::vector<double> steady;

  bench_support::Side side() {
    return {mode, [this] {
              std::string out;
              double f = 0;
              double s = 0;
              if (!run_self({"--child=first-press", mode, service_url, std::to_string(gap_ms),
                             std::to_string(steady_count)},
                            &out) ||
                  std::sscanf(out.c_str(), "%lf %lf", &f, &s) != 2) {
                return false;
              }
              first.push_back(f);
              steady.push_back(s);
              return true;
            }};
  }
};

// The first-press figures of both windows at one spacing; `suffix` ends their names.
struct FirstPressPair {
  FirstPressPair(const std::string& service_url, int gap_ms, int steady, std::string name_suffix)
      : tool("tool", service_url, gap_ms, steady),
        floor("floor", service_url, gap_ms, steady),
        suffix(std::move(name_suffix)),
        rounds("first_press" + suffix, {tool.side(), floor.side()}) {}

  void print() const {
    // The children's figures of the kept rounds (a warm-up child of each came first).
    const auto n = static_cast<std::ptrdiff_t>(rounds.times("tool").size());
    const auto kept = [n](const std::vector<double>& all) {
      return bench_support::median({all.end() - n, all.end()});
    };
    const char* x = suffix.c_str();
    std::printf("first_press%s_us: %.1f\n", x, kept(tool.first) * 1e6);
    std::printf("steady_press%s_us: %.1f\n", x, kept(tool.steady) * 1e6);
    std::printf("first_press_ratio%s: %.3f\n", x, kept(tool.first) / kept(tool.steady));
    std::printf("floor_first_press%s_us: %.1f\n", x, kept(floor.first) * 1e6);
    std::printf("floor_steady_press%s_us: %.1f\n", x, kept(floor.steady) * 1e6);
    std::printf("floor_first_press_ratio%s: %.3f\n", x, kept(floor.first) / kept(floor.steady));
  }

  FirstPresses tool;
  FirstPresses floor;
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
    if (std::strncmp(argv[i], "--child=", 8) != 0) continue;
    const std::string child = argv[i] + 8;
    if (child == "first-press" && i + 4 < argc) {
      return first_press_child(argv[i + 1], argv[i + 2], std::atoi(argv[i + 3]),
                               std::atoi(argv[i + 4]), 1, argv);
    }
    return startup_child(child, 1, argv);
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);  // children inherit it
  platform::stream::register_component();
  platform::script::register_component();
  curl_global_init(CURL_GLOBAL_DEFAULT);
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

  bench_support::Comparison startup("startup",
                                    {{"window", [] { return run_self({"--child=window"}); }},
                                     {"bare", [] { return run_self({"--child=bare"}); }}});
  startup.register_benchmark(31);

  auto tool = Pressable::tool(service.api_url());
  auto floor = Pressable::floor(service.api_url());
  if (!tool->show() || !floor->show()) {
    std::fprintf(stderr, "app_bench: a window was not shown\n");
    return 1;
  }
  bool reset_ok = true;
  bench_support::Comparison press(
      "press", {press_side("tool", *tool, 0, reset_ok), press_side("floor", *floor, 0, reset_ok)});
  press.register_benchmark(1000, 20);
  bench_support::Comparison press_apart("press_200ms_apart",
                                        {press_side("tool", *tool, kApartMs, reset_ok),
                                         press_side("floor", *floor, kApartMs, reset_ok)});
  press_apart.register_benchmark(40, 2);

  FirstPressPair first(service.api_url(), 0, 50, "");
  first.rounds.register_benchmark(15);
  FirstPressPair first_apart(service.api_url(), kApartMs, 8, "_200ms_apart");
  first_apart.rounds.register_benchmark(9);
  bench_support::run_benchmarks_to_stderr();

  if (startup.ran()) {
    std::printf("startup_window_ms: %.2f\n", startup.median("window") * 1e3);
    std::printf("startup_bare_ms: %.2f\n", startup.median("bare") * 1e3);
    std::printf("startup_ratio: %.3f\n", startup.median("window") / startup.median("bare"));
  }
  for (const auto& [pair, suffix] :
       {std::pair{&press, ""}, std::pair{&press_apart, "_200ms_apart"}}) {
    if (!pair->ran() || !reset_ok) continue;
    const double t = pair->median("tool");
    const double f = pair->median("floor");
    std::printf("press_to_caption%s_us: %.1f\n", suffix, t * 1e6);
    std::printf("floor_press_to_caption%s_us: %.1f\n", suffix, f * 1e6);
    std::printf("press_to_caption_ratio%s: %.3f\n", suffix, t / f);
  }
  if (first.rounds.ran()) first.print();
  if (first_apart.rounds.ran()) first_apart.print();
  curl_global_cleanup();
  const bool failed = startup.failed() || press.failed() || press_apart.failed() || !reset_ok ||
                      first.rounds.failed() || first_apart.rounds.failed();
  return failed ? 1 : 0;
}
