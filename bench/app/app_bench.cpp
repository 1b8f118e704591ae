// The tool's two costs a user feels:
//  - start-up: this binary started again as a child that loads the main window and quits after
//    its first paint, beside a child that does the same with a bare Qt window, the same ten
//    controls written directly in Qt (both on Qt's offscreen platform; both children are this
//    same binary, so loading it costs both the same);
//  - one click: the generate handler's whole cycle against the stand-in service on loopback,
//    beside bare libcurl + iconv + Duktape doing the same work (post the same form, re-encode
//    the answer from UTF-8 to GBK, parse it as JSON and read "msg"), the two taking turns.
//    Both open a fresh connection per click; neither reuses one. On loopback an exchange takes
//    longer the longer the service has been idle (its threads' wake-up), so a side that runs on
//    its own is also timed against its own pace; taking turns gives both the same conditions.
//    The process's CPU time per click is printed beside the real time.
// Each figure is the median of its runs.
// Google Benchmark's table goes to stderr; stdout gets one "name: value" line per figure.
// "--clicks=N" / "--bare-clicks=N" run only that many clicks of one side, for a profiler;
// "--phases=N" prints the median time of each step of both sides.
#include <iconv.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <duktape.h>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "safeurl/app/build_settings.h"
#include "safeurl/app/main_window.h"
#include "safeurl/app/window_description.h"
#include "safeurl/com/charset.h"
#include "safeurl/http/web_request.h"
#include "safeurl/json/json_object.h"
#include "safeurl/platform/script/script_control.h"
#include "safeurl/platform/stream/stream.h"
#include "safeurl/query/query.h"
#include "safeurl/text/text_ops.h"
#include "safeurl/tools/service_process.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// ---- The start-up children ----------------------------------------------------------------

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

int run_child(const std::string& mode, int argc, char** argv) {
  FirstPaintQuitter quitter;
  if (mode == "window") {
    // As the tool starts: the platform layer, then the window from its description.
    platform::stream::register_component();
    platform::script::register_component();
    QApplication app(argc, argv);
    safeurl::MainWindow window;
    window.installEventFilter(&quitter);
    window.show();
    return QApplication::exec();
  }
  // The same window written directly in Qt: no description, loader or GBK texts.
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QString::fromUtf8("域名拦截检测"));
  window.move(50, 50);
  window.resize(380, 250);
  const auto place = [](QWidget* w, int x, int y, int width, int height) {
    w->setGeometry(x, y, width, height);
  };
  place(new QLabel(QString::fromUtf8("帮助QQ10000"), &window), 28, 187, 112, 24);
  auto* url_label = new QLabel(QString::fromUtf8("待检测网址："), &window);
  place(url_label, 22, 108, 72, 24);
  auto* url = new QLineEdit("http://www.example.com/", &window);
  place(url, 106, 111, 234, 20);
  place(new QPushButton(QString::fromUtf8("生成"), &window), 195, 182, 104, 32);
  auto* result_label = new QLabel(QString::fromUtf8("结果："), &window);
  place(result_label, 11, 150, 52, 24);
  auto* password_label = new QLabel(QString::fromUtf8("密码:"), &window);
  place(password_label, 66, 71, 40, 24);
  auto* user_label = new QLabel(QString::fromUtf8("用户名:"), &window);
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

std::string self_path() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Seconds from spawning the child to its exit.
double time_child(const std::string& mode) {
  const std::string self = self_path();
  std::string flag = "--child=" + mode;
  char* argv[] = {const_cast<char*>(self.c_str()), flag.data(), nullptr};
  const auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<double> g_window_starts;
std::vector<double> g_bare_starts;

// One iteration starts both children, alternating which goes first, so drift hits both alike.
void BM_Startup(benchmark::State& state) {
  bool window_first = true;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      const bool window = (k == 0) == window_first;
      const double t = time_child(window ? "window" : "bare");
      if (t < 0) {
        state.SkipWithError("a start-up child failed");
        return;
      }
      (window ? g_window_starts : g_bare_starts).push_back(t);
    }
    window_first = !window_first;
  }
}
BENCHMARK(BM_Startup)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// ---- One click ------------------------------------------------------------------------------

standin::ServiceProcess* g_service = nullptr;

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// `in` converted with a fresh iconv descriptor.
std::string convert(const char* to, const char* from, std::string in) {
  std::string out(in.size() * 2 + 16, '\0');
  iconv_t cd = iconv_open(to, from);
  char* in_ptr = in.data();
  std::size_t in_left = in.size();
  char* out_ptr = out.data();
  std::size_t out_left = out.size();
  iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  iconv_close(cd);
  out.resize(out.size() - out_left);
  return out;
}

// The same work written directly on the three libraries.
class BareClick {
 public:
  explicit BareClick(std::string url) : url_(std::move(url)) {
    namespace build = safeurl::build;
    body_ = safeurl::form_body(build::kDemoUser, build::kDemoPassword, build::kExampleUrl).str();
    const std::string referer = "Referer: " + url_;
    for (const char* line : {"Accept: */*", referer.c_str(), "Accept-Language: zh-cn",
                             "Content-Type: application/x-www-form-urlencoded", "Expect:"}) {
      headers_ = curl_slist_append(headers_, line);
    }
  }
  ~BareClick() { curl_slist_free_all(headers_); }
  BareClick(const BareClick&) = delete;
  BareClick& operator=(const BareClick&) = delete;

  // One click; false when no answer came.
  bool run() {
    std::string answer;
    const bool fetched = fetch(answer);
    return finish(answer) && fetched;
  }

  // The exchange with the service: the answer's body into `answer`.
  bool fetch(std::string& answer) {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(easy, CURLOPT_USERAGENT, safeurl::kDefaultUserAgent);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body_.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body_.size()));
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
    const CURLcode rc = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    return rc == CURLE_OK;
  }

  // The rest of the click: re-encode, parse, read "msg" and show it. False when no "msg".
  bool finish(const std::string& answer) {
    // UTF-8 to GBK, as the tool shows it; then back to UTF-8 for the engine, as the tool's
    // texts reach its script engine.
    const std::string gbk = convert("GBK", "UTF-8", answer);
    const std::string utf8 = convert("UTF-8", "GBK", gbk);

    // Parse and read "msg".
    duk_context* ctx = duk_create_heap_default();
    duk_push_lstring(ctx, utf8.data(), utf8.size());
    duk_json_decode(ctx, -1);
    duk_get_prop_string(ctx, -1, "msg");
    std::string msg = duk_safe_to_string(ctx, -1);
    duk_destroy_heap(ctx);
    result_box_.setText(QString::fromUtf8(msg.data(), static_cast<qsizetype>(msg.size())));
    benchmark::DoNotOptimize(msg);
    return !msg.empty();
  }

 private:
  std::string url_;
  std::string body_;
  curl_slist* headers_ = nullptr;
  QLineEdit result_box_;
};

std::vector<double> g_clicks;
std::vector<double> g_bare_clicks;
std::vector<double> g_click_cpu;
std::vector<double> g_bare_click_cpu;

// CPU time of the whole process (every thread of it; the service is a process of its own).
double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One iteration makes one click of each side, alternating which goes first, so that both meet
// the same drift of the machine and the same state of the service (each exchange follows a
// stretch of the other side's work as often as of its own).
void BM_Clicks(benchmark::State& state) {
  safeurl::MainWindow window(g_service->api_url());
  const safeurl::Text caption = window.caption();
  BareClick bare(g_service->api_url());
  bool window_first = true;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      const bool app = (k == 0) == window_first;
      const auto start = Clock::now();
      const double cpu_start = process_cpu_seconds();
      bool ok = true;
      if (app) {
        window.on_generate_clicked();
      } else {
        ok = bare.run();
      }
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      const double cpu = process_cpu_seconds() - cpu_start;
      if (app) {
        ok = !window.unit_text(safeurl::unit_names::kResultBox).empty();
        // The caption grows by every answer; keep the cycle steady.
        window.set_caption(caption);
        window.set_unit_text(safeurl::unit_names::kResultBox, "");
      }
      if (!ok) {
        state.SkipWithError(app ? "no answer shown" : "no answer");
        return;
      }
      (app ? g_clicks : g_bare_clicks).push_back(seconds);
      (app ? g_click_cpu : g_bare_click_cpu).push_back(cpu);
    }
    window_first = !window_first;
  }
}
BENCHMARK(BM_Clicks)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(4.0);

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--child=", 8) == 0) return run_child(argv[i] + 8, 1, argv);
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);  // children inherit it
  platform::stream::register_component();
  platform::script::register_component();
  QApplication app(argc, argv);
  standin::ServiceProcess service(SAFEURL_SERVICE_EXECUTABLE);
  if (!service.ok()) {
    std::fprintf(stderr, "app_bench: the stand-in service did not start\n");
    return 1;
  }
  g_service = &service;

  // "--clicks=N" or "--bare-clicks=N": that many clicks of one side and nothing else, so that
  // a profiler (valgrind --tool=callgrind) sees the cycle alone.
  for (int i = 1; i < argc; ++i) {
    const bool bare = std::strncmp(argv[i], "--bare-clicks=", 14) == 0;
    if (!bare && std::strncmp(argv[i], "--clicks=", 9) != 0) continue;
    const int n = std::atoi(argv[i] + (bare ? 14 : 9));
    if (bare) {
      BareClick click(service.api_url());
      for (int k = 0; k < n; ++k) {
        if (!click.run()) return 1;
      }
    } else {
      safeurl::MainWindow window(service.api_url());
      const safeurl::Text caption = window.caption();
      for (int k = 0; k < n; ++k) {
        window.on_generate_clicked();
        if (window.unit_text(safeurl::unit_names::kResultBox).empty()) return 1;
        window.set_caption(caption);
        window.set_unit_text(safeurl::unit_names::kResultBox, "");
      }
    }
    return 0;
  }

  // "--phases=N": N cycles of the handler's steps taken one by one, each step's median printed.
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--phases=", 9) != 0) continue;
    const int n = std::atoi(argv[i] + 9);
    std::map<std::string, std::vector<double>> times;
    BareClick bare(service.api_url());
    const safeurl::Text url(service.api_url());
    namespace build = safeurl::build;
    for (int k = 0; k < n; ++k) {
      auto t0 = Clock::now();
      auto lap = [&](const char* name) {
        const auto t1 = Clock::now();
        times[name].push_back(std::chrono::duration<double>(t1 - t0).count() * 1e6);
        t0 = t1;
      };
      const auto app_side = [&] {
        std::unique_ptr<safeurl::JsonObject> json = std::make_unique<safeurl::JsonObject>();
        lap("construct");
        const safeurl::Bytes response = safeurl::web_request(
            url, safeurl::kPost,
            safeurl::form_body(build::kDemoUser, build::kDemoPassword, build::kExampleUrl), nullptr,
            nullptr, nullptr, nullptr, true, nullptr, safeurl::Text(), true);
        lap("web_request");
        const safeurl::Text answer = safeurl::to_text(safeurl::convert_charset(response));
        lap("convert_charset");
        json->parse(answer);
        lap("parse");
        const safeurl::Text msg = json->get_property("msg");
        lap("get_property");
        json.reset();
        lap("destroy");
        return !msg.empty();
      };
      const auto bare_side = [&] {
        std::string bare_answer;
        const bool fetched = bare.fetch(bare_answer);
        lap("bare_fetch");
        const bool shown = bare.finish(bare_answer);
        lap("bare_finish");
        return fetched && shown;
      };
      // Alternately first, so that neither side always follows the other.
      const bool ok = k % 2 == 0 ? app_side() && bare_side() : bare_side() && app_side();
      if (!ok) return 1;
    }
    for (auto& [name, v] : times) std::printf("%s_us: %.1f\n", name.c_str(), median(v));
    return 0;
  }

  benchmark::Initialize(&argc, argv);
  benchmark::ConsoleReporter reporter;
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const double window_start = median(g_window_starts);
  const double bare_start = median(g_bare_starts);
  const double click = median(g_clicks);
  const double bare_click = median(g_bare_clicks);
  std::printf("startup_window_ms: %.2f\n", window_start * 1e3);
  std::printf("startup_bare_ms: %.2f\n", bare_start * 1e3);
  if (bare_start > 0) std::printf("startup_ratio: %.3f\n", window_start / bare_start);
  std::printf("click_cycle_us: %.1f\n", click * 1e6);
  std::printf("bare_click_cycle_us: %.1f\n", bare_click * 1e6);
  if (bare_click > 0) std::printf("click_cycle_ratio: %.3f\n", click / bare_click);
  // The same clicks in CPU time of this process alone: free of the service's and the machine's
  // wake-up latencies, which grow with the time since the last exchange.
  const double click_cpu = median(g_click_cpu);
  const double bare_click_cpu = median(g_bare_click_cpu);
  std::printf("click_cycle_cpu_us: %.1f\n", click_cpu * 1e6);
  std::printf("bare_click_cycle_cpu_us: %.1f\n", bare_click_cpu * 1e6);
  if (bare_click_cpu > 0) std::printf("click_cycle_cpu_ratio: %.3f\n", click_cpu / bare_click_cpu);
  return 0;
}
