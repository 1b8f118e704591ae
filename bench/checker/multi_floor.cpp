// The checker's floors: the least programs doing what `safeurl-check -j N` does over a batch.
// Each reads one URL a line from standard input, posts the query's form for each (the demo
// account, the URL in GBK) to the service with libcurl's multi interface, at most N posts at a
// time, reusing the multi handle's connections as the checker reuses its own, with the options
// the tool sets (bench/support/curl_floor.h), reads "msg" out of each answer, and prints
// "<url>\t<msg>" lines in input order, as the checker does.
//
// Built twice from this file:
//  - checker_multi_floor reads "msg" with nlohmann-json, on the thread that runs the posts;
//  - checker_multi_engine_floor (SAFEURL_ENGINE_FLOOR) reads it in a script engine heap of its
//    own that has loaded the JSON object's script (bench/support/engine_floor.h), one heap an
//    answer, as the checker makes one engine a parse. That work is the bulk of a URL's CPU, and
//    the checker spreads it over its N job threads, so this floor hands each answer to one of N
//    reader threads while its posts go on.
//   checker_multi_floor SERVICE_URL N < urls
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "bench/support/curl_floor.h"
#include "safeurl/settings/build_settings.h"

#ifdef SAFEURL_ENGINE_FLOOR
#include "bench/support/engine_floor.h"
#else
#include <nlohmann/json.hpp>
#endif

namespace {

struct Post {
  std::size_t index = 0;
  std::string body;
  std::string answer;
};

#ifdef SAFEURL_ENGINE_FLOOR

// N threads that read "msg" out of the answers handed to them, each into its place.
class AnswerReaders {
 public:
  AnswerReaders(int n, std::vector<std::string>* msgs) : msgs_(msgs) {
    for (int i = 0; i < n; ++i) threads_.emplace_back([this] { read_answers(); });
  }
  ~AnswerReaders() { finish(); }
  AnswerReaders(const AnswerReaders&) = delete;
  AnswerReaders& operator=(const AnswerReaders&) = delete;

  void add(std::size_t index, std::string answer) {
    {
      std::lock_guard lock(mutex_);
      queue_.emplace_back(index, std::move(answer));
    }
    changed_.notify_one();
  }

  // Waits until every answer handed on is read.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  void read_answers() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return !queue_.empty() || done_; });
      if (queue_.empty()) return;
      auto [index, answer] = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      std::string msg = bench_support::engine_msg(answer).value_or(std::string());
      lock.lock();
      (*msgs_)[index] = std::move(msg);
    }
  }

  std::vector<std::string>* msgs_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<std::size_t, std::string>> queue_;
  bool done_ = false;
  std::vector<std::thread> threads_;
};

#else

std::string msg_of(const std::string& answer) {
  const nlohmann::json doc = nlohmann::json::parse(answer, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return {};
  const auto msg = doc.find("msg");
  return msg != doc.end() && msg->is_string() ? msg->get<std::string>() : std::string();
}

#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: checker_multi_floor SERVICE_URL N < urls\n");
    return 2;
  }
  const int concurrency = std::atoi(argv[2]);
  if (concurrency < 1) return 2;
  std::vector<std::string> urls;
  for (std::string line; std::getline(std::cin, line);) urls.push_back(line);

  curl_global_init(CURL_GLOBAL_DEFAULT);
  const bench_support::FloorPost floor(argv[1]);
  CURLM* multi = curl_multi_init();
  std::vector<Post> posts(static_cast<std::size_t>(concurrency));
  std::vector<std::string> msgs(urls.size());
#ifdef SAFEURL_ENGINE_FLOOR
  AnswerReaders readers(concurrency, &msgs);
#endif
  std::size_t next = 0;
  int in_flight = 0;
  bool ok = true;
  const auto start = [&](Post& post) {
    post.index = next++;
    post.body = bench_support::floor_form_body(safeurl::build::kDemoUser,
                                               safeurl::build::kDemoPassword, urls[post.index]);
    CURL* easy = curl_easy_init();
    floor.set_up(easy, post.body, &post.answer);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &post);
    curl_multi_add_handle(multi, easy);
    ++in_flight;
  };
  for (Post& post : posts) {
    if (next < urls.size()) start(post);
  }
  while (in_flight > 0) {
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      CURL* easy = m->easy_handle;
      Post* post = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &post);
      if (m->data.result == CURLE_OK) {
#ifdef SAFEURL_ENGINE_FLOOR
        readers.add(post->index, std::move(post->answer));
#else
        msgs[post->index] = msg_of(post->answer);
#endif
      } else {
        ok = false;
      }
      curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
      --in_flight;
      if (next < urls.size()) start(*post);
    }
    if (in_flight > 0) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  curl_multi_cleanup(multi);
  curl_global_cleanup();
#ifdef SAFEURL_ENGINE_FLOOR
  readers.finish();
#endif
  std::string out;
  for (std::size_t i = 0; i < urls.size(); ++i) out += urls[i] + "\t" + msgs[i] + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return ok ? 0 : 1;
}
