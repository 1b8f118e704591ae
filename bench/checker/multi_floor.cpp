// The checker's floor: the least program doing what `safeurl-check -j N` does over a batch.
// It reads one URL a line from standard input, posts the query's form for each (the demo
// account, the URL in GBK) to the service with libcurl's multi interface, at most N posts at a
// time, reusing the multi handle's connections as the checker reuses its own, with the options
// the tool sets (bench/support/curl_floor.h), reads "msg" out of each answer with nlohmann-json,
// and prints "<url>\t<msg>" lines in input order, as the checker does.
//   checker_multi_floor SERVICE_URL N < urls
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "bench/support/curl_floor.h"
#include "safeurl/settings/build_settings.h"

namespace {

struct Post {
  std::size_t index = 0;
  std::string body;
  std::string answer;
};

std::string msg_of(const std::string& answer) {
  const nlohmann::json doc = nlohmann::json::parse(answer, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return {};
  const auto msg = doc.find("msg");
  return msg != doc.end() && msg->is_string() ? msg->get<std::string>() : std::string();
}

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
        msgs[post->index] = msg_of(post->answer);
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
  std::string out;
  for (std::size_t i = 0; i < urls.size(); ++i) out += urls[i] + "\t" + msgs[i] + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return ok ? 0 : 1;
}
