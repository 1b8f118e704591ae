// A press over a link with 20 ms of round-trip time, and how many connections presses open.
//
// The press is check_safe_url, the whole query the window runs; the floor is a program that
// posts the same form with one libcurl easy handle it keeps, so it reuses its connection as the
// tool now does. A relay on loopback (tests/support/relay.h) holds every byte 10 ms in each
// direction. "first" is a press to a server neither side has met (a new relay port, so a new TCP
// connection and, over https, a full handshake; the floor makes a new handle for it), "steady"
// a press on a kept connection. Both sides alternate round by round; figures are medians. CPU
// per press is user plus system time over all threads of the process (the layer's driver thread
// included), less the relay's own threads, which stand in for the network.
//
// Figures: connections_per_100_presses (against the stand-in service, aim 1), then for http and
// https: press_20ms_rtt_ms_{tool,floor}_{first,steady},
// press_20ms_rtt_tool_over_floor_{first,steady} (aims: steady <= 1.1, first <= 1.1) and
// press_cpu_us_{tool,floor}_{first,steady}. Both sides share this process, which pins itself to
// three cores (pinned_cores).
#include <curl/curl.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "bench/support/cpu.h"
#include "bench/support/rounds.h"
#include "safeurl/http/web_request.h"
#include "safeurl/platform/script/script_control.h"
#include "safeurl/platform/stream/stream.h"
#include "safeurl/query/check.h"
#include "safeurl/query/query.h"
#include "safeurl/tools/service.h"
#include "safeurl/tools/service_process.h"
#include "tests/support/httplib_server.h"
#include "tests/support/relay.h"
#include "tests/support/test_certificates.h"

namespace {

using namespace std::chrono_literals;
using safeurl::testing_support::Relay;

constexpr char kUser[] = "bench";
constexpr char kPassword[] = "bench-pass";
constexpr char kCheckedUrl[] = "http://www.example.com/";
constexpr auto kOneWay = 10ms;

using bench_support::process_cpu_seconds;

std::string api_url(bool https, int port) {
  return std::string(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) +
         "/safeurl/api/";
}

// The tool's press against `port`.
bool tool_press(bool https, int port, const std::string& ca_file) {
  safeurl::CheckOptions options;
  options.service_url = api_url(https, port);
  if (https) options.ca_file = ca_file;
  const safeurl::CheckResult result =
      safeurl::check_safe_url({kUser, kPassword, kCheckedUrl}, options);
  return result.failure == safeurl::CheckFailure::kNone;
}

// The floor: one libcurl easy handle, kept between posts, with the options and header lines the
// tool's layer sends.
class Floor {
 public:
  explicit Floor(const std::string& ca_file) : easy_(curl_easy_init()) {
    const char* lines[] = {"Accept: */*", "Accept-Language: zh-cn",
                           "Content-Type: application/x-www-form-urlencoded",
                           "Expect:", "Proxy-Connection:"};
    for (const char* line : lines) headers_ = curl_slist_append(headers_, line);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_PROXY, "");
    curl_easy_setopt(easy_, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(easy_, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(easy_, CURLOPT_USERAGENT, safeurl::kDefaultUserAgent);
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Floor::collect);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &answer_);
    body_ = safeurl::form_body(kUser, kPassword, kCheckedUrl).str();
  }
  ~Floor() {
    curl_easy_cleanup(easy_);
    curl_slist_free_all(headers_);
  }
  Floor(const Floor&) = delete;
  Floor& operator=(const Floor&) = delete;

  bool post(bool https, int port) {
    answer_.clear();
    const std::string url = api_url(https, port);
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_.data());
    return curl_easy_perform(easy_) == CURLE_OK && answer_.find("\"msg\"") != std::string::npos;
  }

 private:
  static std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
  }
  CURL* easy_;
  curl_slist* headers_ = nullptr;
  std::string body_;
  std::string answer_;
};

// CPU per run of one side, less the relays' threads.
struct CpuTally {
  double seconds = 0;
  int runs = 0;
  double per_run_us() const { return runs == 0 ? 0 : seconds / runs * 1e6; }
};

template <class Press>
bool counted(CpuTally& tally, const Relay& relay, Press press) {
  const double cpu0 = process_cpu_seconds() - relay.cpu_seconds();
  const bool ok = press();
  tally.seconds += process_cpu_seconds() - relay.cpu_seconds() - cpu0;
  ++tally.runs;
  return ok;
}

struct Figures {
  std::unique_ptr<bench_support::Comparison> first;
  std::unique_ptr<bench_support::Comparison> steady;
  CpuTally cpu[4];  // tool first, floor first, tool steady, floor steady
};

// The four sides over one scheme, against the server on `port`.
void add_comparisons(Figures& f, bool https, int port, const std::string& ca_file,
                     std::unique_ptr<Relay>& fresh, Relay& kept_tool, Relay& kept_floor,
                     Floor& kept) {
  const std::string scheme = https ? "https" : "http";
  auto new_relay = [&fresh, port] { fresh = std::make_unique<Relay>(port, kOneWay); };
  auto drop_relay = [&fresh] { fresh.reset(); };
  f.first = std::make_unique<bench_support::Comparison>(
      "press_20ms_rtt_first_" + scheme,
      std::vector<bench_support::Side>{
          {"tool",
           [&, https] {
             return counted(f.cpu[0], *fresh,
                            [&] { return tool_press(https, fresh->port(), ca_file); });
           },
           new_relay, drop_relay},
          {"floor",
           [&, https] {
             return counted(f.cpu[1], *fresh, [&] {
               Floor floor(ca_file);  // a new handle: nothing kept from before
               return floor.post(https, fresh->port());
             });
           },
           new_relay, drop_relay}});
  f.steady = std::make_unique<bench_support::Comparison>(
      "press_20ms_rtt_steady_" + scheme,
      std::vector<bench_support::Side>{{"tool",
                                        [&, https] {
                                          return counted(f.cpu[2], kept_tool, [&] {
                                            return tool_press(https, kept_tool.port(), ca_file);
                                          });
                                        }},
                                       {"floor", [&, https] {
                                          return counted(f.cpu[3], kept_floor, [&] {
                                            return kept.post(https, kept_floor.port());
                                          });
                                        }}});
}

void print(const Figures& f, const char* scheme) {
  const auto ms = [](const bench_support::Comparison& c, const char* side) {
    return c.median(side) * 1e3;
  };
  if (!f.first->ran() || !f.steady->ran()) return;
  std::printf("press_20ms_rtt_ms_tool_first_%s: %.2f\n", scheme, ms(*f.first, "tool"));
  std::printf("press_20ms_rtt_ms_floor_first_%s: %.2f\n", scheme, ms(*f.first, "floor"));
  std::printf("press_20ms_rtt_ms_tool_steady_%s: %.2f\n", scheme, ms(*f.steady, "tool"));
  std::printf("press_20ms_rtt_ms_floor_steady_%s: %.2f\n", scheme, ms(*f.steady, "floor"));
  std::printf("press_20ms_rtt_tool_over_floor_first_%s: %.3f\n", scheme,
              ms(*f.first, "tool") / ms(*f.first, "floor"));
  std::printf("press_20ms_rtt_tool_over_floor_steady_%s: %.3f\n", scheme,
              ms(*f.steady, "tool") / ms(*f.steady, "floor"));
  std::printf("press_cpu_us_tool_first_%s: %.0f\n", scheme, f.cpu[0].per_run_us());
  std::printf("press_cpu_us_floor_first_%s: %.0f\n", scheme, f.cpu[1].per_run_us());
  std::printf("press_cpu_us_tool_steady_%s: %.0f\n", scheme, f.cpu[2].per_run_us());
  std::printf("press_cpu_us_floor_steady_%s: %.0f\n", scheme, f.cpu[3].per_run_us());
}

int run(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::string cores = bench_support::three_cores();
  if (bench_support::pin_this_process(cores)) std::printf("pinned_cores: %s\n", cores.c_str());
  curl_global_init(CURL_GLOBAL_DEFAULT);  // both sides' global set-up, done once, the same way
  platform::stream::register_component();
  platform::script::register_component();
  const std::string ca_file = safeurl::testing_support::certificates().ca_file;

  standin::ServiceProcess service(SAFEURL_SERVICE_EXECUTABLE,
                                  {"--user", kUser, "--password", kPassword});
  if (!service.ok()) {
    std::fprintf(stderr, "connection_bench: the stand-in service did not start\n");
    return 1;
  }
  // The https server answers as the stand-in does, over TLS with a certificate of the test CA.
  const auto& certs = safeurl::testing_support::certificates();
  safeurl::testing_support::HttplibServer tls({certs.server_cert, certs.server_key});
  standin::Config config;
  config.user = kUser;
  config.password = kPassword;
  tls.server().Post("/safeurl/api/",
                    [&config](const httplib::Request& req, httplib::Response& res) {
                      const standin::Answer answer = standin::answer_query(config, req.body);
                      res.status = answer.status;
                      res.set_content(answer.json, "application/json; charset=utf-8");
                    });
  tls.start();

  // Connections that 100 presses open against the stand-in service.
  {
    Relay counter(static_cast<std::uint16_t>(service.port()));
    for (int i = 0; i < 100; ++i) {
      if (!tool_press(false, counter.port(), ca_file)) {
        std::fprintf(stderr, "connection_bench: a press failed\n");
        return 1;
      }
    }
    std::printf("connections_per_100_presses: %d\n", counter.connections());
  }

  std::unique_ptr<Relay> fresh;
  Relay http_tool(static_cast<std::uint16_t>(service.port()), kOneWay);
  Relay http_floor(static_cast<std::uint16_t>(service.port()), kOneWay);
  Relay https_tool(static_cast<std::uint16_t>(tls.port()), kOneWay);
  Relay https_floor(static_cast<std::uint16_t>(tls.port()), kOneWay);
  Floor http_kept(ca_file), https_kept(ca_file);
  Figures http, https;
  add_comparisons(http, false, service.port(), ca_file, fresh, http_tool, http_floor, http_kept);
  add_comparisons(https, true, tls.port(), ca_file, fresh, https_tool, https_floor, https_kept);
  for (Figures* f : {&http, &https}) {
    f->first->register_benchmark(/*rounds=*/30);
    f->steady->register_benchmark(/*rounds=*/100);
  }
  bench_support::run_benchmarks_to_stderr();
  print(http, "http");
  print(https, "https");
  return 0;
}

}  // namespace

// A set-up that fails (no certificate authority, no server) ends the run with its reason.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "connection_bench: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "connection_bench: set-up failed\n");
  }
  return 1;
}
