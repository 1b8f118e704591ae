// The engine floor's JSON step: what reading "msg" out of an answer costs when it is done the way
// the tool's JSON object does it at the least, in one script engine heap of its own. A new
// Duktape heap with the tool's own allocator and budget (platform/script's EngineHeap, as the
// tool makes every heap: small blocks carved from chunks, not each from malloc), the JSON
// object's own script run in it, the engine's
// JSON.parse run on the answer, "msg" read, the heap destroyed. The script is compiled once per
// process and its compiled form loaded into every heap after, as the tool's engine keeps the
// compiled form of a source that recurs. Nothing of the tool's own code runs in between: no
// automation runtime, no conversion of the answer to GBK and back, no snippets to compile or
// load. An engine floor is a plain floor with this step in place of its JSON parser, so that a
// ratio over it shows what the tool's own code adds to the engine.
//
//   const std::optional<std::string> msg = bench_support::engine_msg(R"({"msg":"ok"})");
//   // *msg == "ok"; std::nullopt when the answer is no JSON object or "msg" is no string.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "duktape.h"
#include "engine.h"
#include "engine_heap.h"
#include "json_script.h"

namespace bench_support {

// The JSON object's script compiled, in the engine's dump form; empty when it did not compile.
// Made at the first call (thread-safe), kept for the process.
inline const std::vector<std::uint8_t>& compiled_json_script() {
  static const std::vector<std::uint8_t> code = [] {
    std::vector<std::uint8_t> out;
    duk_context* ctx = duk_create_heap_default();
    if (ctx == nullptr) return out;
    if (duk_pcompile_lstring(ctx, 0, safeurl::json_script.data(), safeurl::json_script.size()) ==
        0) {
      duk_dump_function(ctx);
      duk_size_t size = 0;
      const auto* data = static_cast<const std::uint8_t*>(duk_get_buffer_data(ctx, -1, &size));
      if (data != nullptr) out.assign(data, data + size);
    }
    duk_destroy_heap(ctx);
    return out;
  }();
  return code;
}

// Runs the compiled script (on top of the stack as a function) and pops it with its result.
inline duk_ret_t run_compiled(duk_context* ctx, void*) {
  duk_load_function(ctx);
  duk_call(ctx, 0);
  return 0;
}

// The "msg" string of the JSON object `answer` (UTF-8), read in a fresh engine heap that has
// loaded the JSON object's script; std::nullopt when the heap cannot be made, the script or the
// parse fails, or "msg" is not a string.
inline std::optional<std::string> engine_msg(std::string_view answer) {
  const std::vector<std::uint8_t>& code = compiled_json_script();
  if (code.empty()) return std::nullopt;
  const std::unique_ptr<platform::script::EngineHeap> heap =
      platform::script::EngineHeap::make(platform::script::kDefaultMemoryLimit);
  if (!heap) return std::nullopt;
  duk_context* const ctx = heap->ctx;
  std::optional<std::string> msg;
  duk_push_external_buffer(ctx);
  duk_config_buffer(ctx, -1, const_cast<std::uint8_t*>(code.data()), code.size());
  if (duk_safe_call(ctx, run_compiled, nullptr, 1, 1) == DUK_EXEC_SUCCESS) {
    duk_pop(ctx);
    duk_get_global_string(ctx, "JSON");
    duk_get_prop_string(ctx, -1, "parse");
    duk_push_lstring(ctx, answer.data(), answer.size());
    if (duk_pcall(ctx, 1) == DUK_EXEC_SUCCESS && duk_is_object(ctx, -1)) {
      duk_get_prop_string(ctx, -1, "msg");
      duk_size_t length = 0;
      if (const char* text = duk_get_lstring(ctx, -1, &length)) msg.emplace(text, length);
    }
  }
  return msg;  // the heap is destroyed with its holder
}

}  // namespace bench_support
