// A program whose main returns while its other threads are inside send(): plain and TLS
// exchanges against the server named on the command line, settings changed meanwhile. It exits
// 0 unless something the layer's threads still use was destroyed under them.
//   exit_race_child PORT TLS_PORT CA_FILE
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "safeurl/http/request.h"
#include "safeurl/platform/wininet/settings.h"

// What the threads read; never destroyed, as the threads outlive main.
struct Targets {
  std::string plain, tls, ca_file;
  std::atomic<int> sent{0};
};

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  auto* const targets = new Targets{std::string("http://127.0.0.1:") + argv[1] + "/",
                                    std::string("https://127.0.0.1:") + argv[2] + "/", argv[3]};
  for (int t = 0; t < 8; ++t) {
    std::thread([targets, t] {
      for (int i = 0;; ++i) {
        safeurl::Request request;
        request.url =
            safeurl::Text((t % 4 == 3 ? targets->tls : targets->plain) + std::to_string(i));
        request.method = t % 2 == 0 ? safeurl::kGet : safeurl::kPost;
        request.body = safeurl::Bytes::of("a=1");
        request.ca_file = safeurl::Text(targets->ca_file);
        request.total_timeout_ms = 5000;
        ++targets->sent;
        static_cast<void>(safeurl::send(request));
        if (t == 0) {
          platform::wininet::update_settings(
              [i](platform::wininet::Settings& s) { s.receive_timeout_ms = 20000 + i % 2; });
        }
      }
    }).detach();
  }
  while (targets->sent.load() < 40) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 0;  // with the threads in send(), read() and close
}
