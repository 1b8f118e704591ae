// The query-shaped cycle of the JSON object (construct, parse a 200-byte answer with a Chinese
// "msg", read "msg", destroy) against the same work done directly on the engine (one heap,
// JSON.parse, read the member), and parse of 1 MiB and 16 MiB documents. Prints
//   cycle_median_us, direct_median_us, cycle_over_direct   (aim: under 1500 us, under 4)
//   parse_1M_ms, parse_16M_ms, parse_ratio_16M_1M           (linear cost gives about 16)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "bench/support/collectors.h"
#include "duktape.h"
#include "safeurl/json/json_object.h"
#include "safeurl/platform/encoding/gbk_utf16.h"
#include "safeurl/platform/script/script_control.h"

namespace safeurl {
namespace {

// The answer as the query hands it to parse: GBK, about 200 bytes.
const std::string& answer_gbk() {
  static const std::string s =
      "{\"code\":0,\"msg\":\"\xb8\xc3\xcd\xf8\xd6\xb7\xb0\xb2\xc8\xab\xa3\xac\xbf\xc9\xd2\xd4"
      "\xb7\xc5\xd0\xc4\xb7\xc3\xce\xca\",\"data\":{\"url\":\"http://www.example.com/a/b?c=1\","
      "\"level\":\"safe\",\"score\":98,\"tags\":[\"shop\",\"news\"]},\"time\":1700000000,"
      "\"id\":\"a1b2c3d4e5\"}";
  return s;
}

// The same answer as UTF-8, which is what the engine reads directly.
const std::string& answer_utf8() {
  static const std::string s = [] {
    const std::u16string w = platform::encoding::gbk_to_utf16(answer_gbk());
    std::string out;
    for (char16_t c : w) {
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
      } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      } else {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
    }
    return out;
  }();
  return s;
}

void query_cycle(benchmark::State& state) {
  // Every answer differs, as real ones do, so that no compiled form of a parse is reused.
  std::string answer = answer_gbk();
  const std::size_t id = answer.find("a1b2c3d4e5");
  unsigned n = 0;
  for (auto _ : state) {
    const std::string serial = std::to_string(1000000000u + n++);
    answer.replace(id, serial.size(), serial);
    JsonObject j;
    j.parse(Text(answer));
    Text msg = j.get_property("msg");
    benchmark::DoNotOptimize(msg);
  }
}

duk_ret_t parse_and_read(duk_context* ctx, void*) {
  duk_get_global_string(ctx, "JSON");
  duk_get_prop_string(ctx, -1, "parse");
  duk_push_lstring(ctx, answer_utf8().data(), answer_utf8().size());
  duk_call(ctx, 1);
  duk_get_prop_string(ctx, -1, "msg");
  return 1;
}

void direct_cycle(benchmark::State& state) {
  for (auto _ : state) {
    duk_context* ctx = duk_create_heap_default();
    duk_safe_call(ctx, parse_and_read, nullptr, 0, 1);
    duk_size_t len = 0;
    const char* msg = duk_get_lstring(ctx, -1, &len);
    benchmark::DoNotOptimize(msg);
    duk_destroy_heap(ctx);
  }
}

// A document of about `size` bytes: records with numbers, flags and Chinese text.
Text document(std::size_t size) {
  std::string doc = "{\"items\":[";
  for (int n = 0; doc.size() < size; ++n) {
    if (n > 0) doc += ',';
    doc += "{\"id\":" + std::to_string(n) + ",\"name\":\"\xd6\xd0\xce\xc4 item " +
           std::to_string(n) + "\",\"ok\":true,\"v\":[1.5,null]}";
  }
  doc += "]}";
  return Text(std::move(doc));
}

void parse_document(benchmark::State& state) {
  const Text doc = document(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    JsonObject j;
    const bool ok = j.parse(doc);
    benchmark::DoNotOptimize(ok);
    if (!ok) state.SkipWithError("parse failed");
  }
}

}  // namespace
}  // namespace safeurl

int main(int argc, char** argv) {
  using namespace safeurl;
  platform::script::register_component();
  benchmark::RegisterBenchmark("cycle", query_cycle)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime()
      ->MinTime(0.2)
      ->Repetitions(7);
  benchmark::RegisterBenchmark("direct", direct_cycle)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime()
      ->MinTime(0.2)
      ->Repetitions(7);
  benchmark::RegisterBenchmark("parse_1M", parse_document)
      ->Arg(1 << 20)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime()
      ->Iterations(4)
      ->Repetitions(3);
  benchmark::RegisterBenchmark("parse_16M", parse_document)
      ->Arg(16 << 20)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime()
      ->Iterations(1)
      ->Repetitions(3);
  benchmark::Initialize(&argc, argv);
  bench_support::MedianTimes collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  const double cycle = collector.get("cycle");
  const double direct = collector.get("direct");
  std::printf("cycle_median_us: %.1f\n", cycle);
  std::printf("direct_median_us: %.1f\n", direct);
  std::printf("cycle_over_direct: %.2f\n", direct > 0 ? cycle / direct : 0.0);
  const double small = collector.get("parse_1M") / 1000;
  const double large = collector.get("parse_16M") / 1000;
  std::printf("parse_1M_ms: %.2f\n", small);
  std::printf("parse_16M_ms: %.2f\n", large);
  std::printf("parse_ratio_16M_1M: %.2f\n", small > 0 ? large / small : 0.0);
  return 0;
}
