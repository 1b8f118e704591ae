// The query-shaped cycle of the JSON object (construct, parse a 200-byte answer with a Chinese
// "msg", read "msg", destroy) beside the same work done directly on the engine (a new heap with
// the default allocator, JSON.parse, read the member, destroy the heap), the two taking turns in
// blocks of cycles run back to back; and parse of 16 MiB and 64 MiB documents, the two sizes
// taking turns. Beside each time, the CPU time of the whole process over all threads during the
// block (bench/support/cpu.h). And the rise of resident memory over a parse of a 1 MiB text
// (a document whose "msg" fills it, as the check's largest answer), over the text's size. Prints
// the medians and
//   json_cycle_over_direct                  the object's cycle over the engine used directly
//   json_cycle_cpu_over_direct              the same for CPU time
//   json_parse_per_byte_64M_over_16M        1.0 is linear
//   json_parse_peak_over_text_1M            the parse's peak over the text
#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/memory.h"
#include "bench/support/rounds.h"
#include "duktape.h"
#include "safeurl/json/json_object.h"
#include "safeurl/platform/encoding/gbk_utf16.h"
#include "safeurl/platform/encoding/utf8.h"
#include "safeurl/platform/script/script_control.h"

namespace safeurl {
namespace {

constexpr int kParseRounds = 7;
// Cycles a side runs back to back in one turn.
constexpr int kBlock = 50;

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
    for (char16_t c : w) platform::encoding::utf8_append(c, &out);
    return out;
  }();
  return s;
}

// One query's JSON work on an answer that differs from the last, as real ones do, so that no
// compiled form of a parse is reused.
class QueryCycle {
 public:
  bool run() {
    const std::string serial = std::to_string(1000000000u + n_++);
    answer_.replace(id_, serial.size(), serial);
    JsonObject j;
    j.parse(Text(answer_));
    const Text msg = j.get_property("msg");
    benchmark::DoNotOptimize(msg);
    return !msg.empty();
  }

 private:
  std::string answer_ = answer_gbk();
  std::size_t id_ = answer_.find("a1b2c3d4e5");
  unsigned n_ = 0;
};

duk_ret_t parse_and_read(duk_context* ctx, void*) {
  duk_get_global_string(ctx, "JSON");
  duk_get_prop_string(ctx, -1, "parse");
  duk_push_lstring(ctx, answer_utf8().data(), answer_utf8().size());
  duk_call(ctx, 1);
  duk_get_prop_string(ctx, -1, "msg");
  return 1;
}

bool direct_cycle() {
  duk_context* ctx = duk_create_heap_default();
  if (ctx == nullptr) return false;
  duk_safe_call(ctx, parse_and_read, nullptr, 0, 1);
  duk_size_t len = 0;
  const char* msg = duk_get_lstring(ctx, -1, &len);
  benchmark::DoNotOptimize(msg);
  const bool ok = msg != nullptr && len > 0;
  duk_destroy_heap(ctx);
  return ok;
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

bool parse_document(const Text& doc) {
  JsonObject j;
  return j.parse(doc);
}

// The parse of a 1 MiB text, with the rise of resident memory over the text's size.
struct ParsePeak {
  bench_support::Side side(const char* name) {
    return {
        name, [this] { return parse_document(text); }, [this] { watch.emplace(); },
        [this] {
          peaks.push_back(static_cast<double>(watch->grown()) / static_cast<double>(text.size()));
        }};
  }

  const Text text{R"({"code":0,"msg":")" + std::string((std::size_t{1} << 20) - 19, 'a') + R"("})"};
  std::optional<bench_support::PeakWatch> watch;
  std::vector<double> peaks;
};

}  // namespace
}  // namespace safeurl

int main(int argc, char** argv) {
  using namespace safeurl;
  benchmark::Initialize(&argc, argv);
  platform::script::register_component();
  QueryCycle cycle;
  const auto block = [](auto&& one) {
    for (int k = 0; k < kBlock; ++k) {
      if (!one()) return false;
    }
    return true;
  };
  bench_support::Comparison query("query_cycle_x50",
                                  {{"object", [&] { return block([&] { return cycle.run(); }); }},
                                   {"direct", [&] { return block(direct_cycle); }}});
  query.register_benchmark(60, 2);
  const Text small = document(std::size_t{16} << 20);
  const Text large = document(std::size_t{64} << 20);
  bench_support::Comparison parse("parse", {{"16M", [&] { return parse_document(small); }},
                                            {"64M", [&] { return parse_document(large); }}});
  parse.register_benchmark(kParseRounds);
  ParsePeak peak;
  bench_support::Comparison peaks("parse_peak", {peak.side("1M")});
  peaks.register_benchmark(21);
  bench_support::run_benchmarks_to_stderr();

  if (query.ran()) {
    const double object = query.median("object") / kBlock;
    const double direct = query.median("direct") / kBlock;
    const double object_cpu = query.cpu_median("object") / kBlock;
    const double direct_cpu = query.cpu_median("direct") / kBlock;
    std::printf("json_cycle_us: %.1f\n", object * 1e6);
    std::printf("json_cycle_cpu_us: %.1f\n", object_cpu * 1e6);
    std::printf("json_direct_us: %.1f\n", direct * 1e6);
    std::printf("json_direct_cpu_us: %.1f\n", direct_cpu * 1e6);
    std::printf("json_cycle_over_direct: %.3f\n", object / direct);
    std::printf("json_cycle_cpu_over_direct: %.3f\n", object_cpu / direct_cpu);
  }
  if (parse.ran()) {
    const double t16 = parse.median("16M");
    const double t64 = parse.median("64M");
    std::printf("json_parse_16M_ms: %.1f\n", t16 * 1e3);
    std::printf("json_parse_64M_ms: %.1f\n", t64 * 1e3);
    std::printf("json_parse_per_byte_64M_over_16M: %.3f\n", t64 / (4 * t16));
  }
  if (peaks.ran()) {
    const std::size_t rounds = peaks.times("1M").size();
    std::printf("json_parse_peak_over_text_1M: %.3f\n",
                bench_support::median(
                    {peak.peaks.end() - static_cast<std::ptrdiff_t>(rounds), peak.peaks.end()}));
  }
  return query.failed() || parse.failed() || peaks.failed() ? 1 : 0;
}
