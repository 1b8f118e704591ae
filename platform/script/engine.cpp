#include "engine.h"

#include <pthread.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cesu8.h"
#include "duktape.h"
#include "engine_heap.h"

namespace platform::script {

namespace {

// ---- Process-wide cache of compiled sources -----------------------------------------------

// A source is compiled normally the first time it is seen; the second time, its compiled form
// is dumped and kept, and from then on every engine loads it instead of compiling. One-off
// sources (documents to parse, say) are therefore never kept. A caller that knows a source
// will recur (an engine's set-up code) asks for it to be kept from its first sighting.
// Every member locks: engines on several threads share the cache.
class CodeCache {
 public:
  using Code = std::shared_ptr<const std::vector<std::uint8_t>>;

  // The kept compiled form of `source`, or nullptr. Sets `want_dump` when the caller should
  // compile, dump and store() it: from the second sighting on, or at once with `recurs`.
  Code find(std::u16string_view source, bool recurs, bool& want_dump) {
    std::lock_guard lock(mutex_);
    want_dump = false;
    if (source.size() > kMaxSource) return nullptr;
    if (auto it = entries_.find(source); it != entries_.end()) {
      it->second.last_use = ++clock_;
      return it->second.code;
    }
    const std::size_t h = std::hash<std::u16string_view>{}(source);
    if (recurs || seen_.count(h) != 0) {
      want_dump = true;
    } else {
      if (seen_.size() >= kMaxSeen) seen_.clear();
      seen_.insert(h);
    }
    return nullptr;
  }

  void store(std::u16string_view source, std::vector<std::uint8_t> code) {
    std::lock_guard lock(mutex_);
    if (entries_.size() >= kMaxEntries) {
      auto oldest = entries_.begin();
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->second.last_use < oldest->second.last_use) oldest = it;
      }
      entries_.erase(oldest);
    }
    entries_[std::u16string(source)] =
        Entry{std::make_shared<const std::vector<std::uint8_t>>(std::move(code)), ++clock_};
  }

  std::size_t size() {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    seen_.clear();
  }

 private:
  static constexpr std::size_t kMaxSource = std::size_t{1} << 20;  // UTF-16 units
  static constexpr std::size_t kMaxEntries = 16;
  static constexpr std::size_t kMaxSeen = 4096;
  struct Entry {
    Code code;
    std::uint64_t last_use = 0;
  };
  std::mutex mutex_;
  // Keyed by the source as it arrives, so that a kept source is found without converting it.
  struct SourceHash {
    using is_transparent = void;
    std::size_t operator()(std::u16string_view s) const {
      return std::hash<std::u16string_view>{}(s);
    }
  };
  std::unordered_map<std::u16string, Entry, SourceHash, std::equal_to<>> entries_;
  std::unordered_set<std::size_t> seen_;
  std::uint64_t clock_ = 0;
};

CodeCache& code_cache() {
  static CodeCache cache;
  return cache;
}

// The same for eval: the short expressions a caller evaluates in every engine (a member read,
// a type test) are compiled once, and loaded from then on.
CodeCache& eval_cache() {
  static CodeCache cache;
  return cache;
}

// ---- Protected bodies -----------------------------------------------------------------------
// These run inside duk_safe_call: anything they throw comes back as a failed call. They hold no
// C++ objects with destructors, since an engine error unwinds them with longjmp.

// Compiled as eval code: the completion value is kept and top-level declarations land in the
// global scope, for the program text and for the loaded compiled form alike.
constexpr duk_uint_t kCompileFlags = DUK_COMPILE_EVAL;

struct RunArgs {
  const char* source = nullptr;
  std::size_t source_len = 0;
  const std::uint8_t* code = nullptr;  // a kept compiled form to load instead of compiling
  std::size_t code_len = 0;
  bool dump = false;     // leave the compiled form as the first result
  bool convert = false;  // leave the result as [kind, value] after it (see ScriptValue)
  // Called once the source is compiled, to let it go before the code runs (may be null).
  void (*release_source)(void*) = nullptr;
  void* release_arg = nullptr;
};

// A plain enum: the kind travels to the caller as an int on the engine's stack.
enum ResultKind : int { kEmpty, kNull, kBoolean, kNumber, kString, kObject };

duk_ret_t run_body(duk_context* ctx, void* udata) {
  const auto* args = static_cast<const RunArgs*>(udata);
  if (args->code != nullptr) {
    duk_push_external_buffer(ctx);
    duk_config_buffer(ctx, -1, const_cast<std::uint8_t*>(args->code), args->code_len);
    duk_load_function(ctx);
    duk_push_undefined(ctx);
  } else {
    duk_compile_lstring(ctx, kCompileFlags, args->source, args->source_len);
    if (args->release_source != nullptr) args->release_source(args->release_arg);
    if (args->dump) {
      duk_dup_top(ctx);
      duk_dump_function(ctx);
    } else {
      duk_push_undefined(ctx);
    }
  }
  // [function, dump-or-undefined]
  duk_swap_top(ctx, -2);
  duk_call(ctx, 0);
  // [dump-or-undefined, result]
  if (!args->convert) {
    duk_push_undefined(ctx);
    return 3;  // [dump-or-undefined, result, undefined]
  }
  int kind = kObject;
  if (duk_is_symbol(ctx, -1)) {
    duk_type_error(ctx, "a symbol has no value outside the engine");
  }
  switch (duk_get_type(ctx, -1)) {
    case DUK_TYPE_UNDEFINED:
      kind = kEmpty;
      break;
    case DUK_TYPE_NULL:
      kind = kNull;
      break;
    case DUK_TYPE_BOOLEAN:
      kind = kBoolean;
      break;
    case DUK_TYPE_NUMBER:
      kind = kNumber;
      break;
    case DUK_TYPE_STRING:
      kind = kString;
      break;
    default:
      duk_to_string(ctx, -1);
      break;  // objects, arrays, functions, buffers
  }
  duk_push_int(ctx, kind);
  // [dump-or-undefined, value, kind]
  duk_swap_top(ctx, -2);
  return 3;  // [dump-or-undefined, kind, value]
}

std::u16string string_at(duk_context* ctx, duk_idx_t idx) {
  duk_size_t len = 0;
  const char* s = duk_get_lstring(ctx, idx, &len);
  return s ? cesu8_to_utf16(std::string_view(s, len)) : std::u16string();
}

}  // namespace

std::size_t current_thread_stack_size() {
  // A thread's stack never changes size, and finding the main thread's means reading the
  // process's memory map, so each thread asks once.
  thread_local const std::size_t size = [] {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return std::size_t{0};
    std::size_t n = 0;
    if (pthread_attr_getstacksize(&attr, &n) != 0) n = 0;
    pthread_attr_destroy(&attr);
    return n;
  }();
  return size;
}

std::unique_ptr<Engine> Engine::create(std::size_t memory_limit) {
  if (current_thread_stack_size() < kMinStackBytes) return nullptr;
  std::unique_ptr<EngineHeap> heap = EngineHeap::make(memory_limit);
  if (!heap) return nullptr;
  return std::unique_ptr<Engine>(new Engine(std::move(heap)));
}

Engine::Engine(std::unique_ptr<EngineHeap> heap) : heap_(std::move(heap)) {}
Engine::~Engine() = default;

std::size_t Engine::memory_in_use() const { return heap_->memory.used(); }
std::size_t Engine::memory_limit() const { return heap_->memory.limit(); }

namespace {

// Runs `body` protected with three results on the stack and restores the stack afterwards.
class ProtectedRun {
 public:
  ProtectedRun(duk_context* ctx, RunArgs& args) : ctx_(ctx), top_(duk_get_top(ctx)) {
    ok_ = duk_check_stack(ctx, 8) && duk_safe_call(ctx, run_body, &args, 0, 3) == DUK_EXEC_SUCCESS;
  }
  ~ProtectedRun() { duk_set_top(ctx_, top_); }
  bool ok() const { return ok_; }
  // Index of the first of the three results (the error, after a failure).
  duk_idx_t base() const { return top_; }
  std::u16string error() const {
    if (duk_get_top(ctx_) <= top_) return u"out of memory";
    duk_size_t len = 0;
    const char* s = duk_safe_to_lstring(ctx_, top_, &len);
    return s ? cesu8_to_utf16(std::string_view(s, len)) : std::u16string(u"Error");
  }

 private:
  duk_context* ctx_;
  duk_idx_t top_;
  bool ok_ = false;
};

// Gives a string's memory back (it holds a source no longer needed).
void release_u16string(std::u16string* s) {
  if (s != nullptr) std::u16string().swap(*s);
}
void release_source_callback(void* s) { std::string().swap(*static_cast<std::string*>(s)); }

// Runs `source` through `cache`: its kept compiled form is loaded, or else the source is
// compiled (and, when the cache asks for it, its compiled form is dumped and kept once the run
// has succeeded). run() holds the outcome. `owned`, when given, holds `source` and is let go as
// soon as it is not needed: once converted for compiling, or once the kept form is found; the
// converted form goes once compiled.
class CachedRun {
 public:
  CachedRun(duk_context* ctx, CodeCache& cache, std::u16string_view source, std::u16string* owned,
            bool recurs, bool convert)
      : run_(ctx, arguments(cache, source, owned, recurs, convert)) {
    if (run_.ok() && args_.dump) {
      duk_size_t len = 0;
      const auto* data =
          static_cast<const std::uint8_t*>(duk_get_buffer_data(ctx, run_.base(), &len));
      if (data != nullptr) cache.store(source, std::vector<std::uint8_t>(data, data + len));
    }
  }
  const ProtectedRun& run() const { return run_; }

 private:
  // The arguments of the run: the kept compiled form, or the source to compile.
  RunArgs& arguments(CodeCache& cache, std::u16string_view source, std::u16string* owned,
                     bool recurs, bool convert) {
    args_.convert = convert;
    code_ = cache.find(source, recurs, args_.dump);
    if (code_) {
      args_.code = code_->data();
      args_.code_len = code_->size();
      release_u16string(owned);
    } else {
      src_ = utf16_to_cesu8(source);  // only a source that is compiled needs its engine form
      if (!args_.dump) release_u16string(owned);  // a dump is kept under the source
      args_.source = src_.data();
      args_.source_len = src_.size();
      args_.release_source = release_source_callback;
      args_.release_arg = &src_;
    }
    return args_;
  }

  RunArgs args_;
  CodeCache::Code code_;
  std::string src_;
  ProtectedRun run_;  // last: it runs with the members above in place
};

}  // namespace

bool Engine::add_code(std::u16string_view source) { return run_code(source, nullptr); }

bool Engine::add_code_taking(std::u16string&& source) {
  const bool ok = run_code(source, &source);
  release_u16string(&source);
  return ok;
}

std::optional<ScriptValue> Engine::eval(std::u16string_view source) {
  return run_eval(source, nullptr);
}

std::optional<ScriptValue> Engine::eval_taking(std::u16string&& source) {
  std::optional<ScriptValue> value = run_eval(source, &source);
  release_u16string(&source);
  return value;
}

bool Engine::run_code(std::u16string_view source, std::u16string* owned) {
  // The first code a new engine runs is its set-up, which every engine of its kind runs.
  const bool set_up = !ran_ && source.size() <= kMaxSetUpSource;
  ran_ = true;
  const std::size_t refusals = heap_->memory.refusals();
  CachedRun cached(heap_->ctx, code_cache(), source, owned, set_up, false);
  if (!cached.run().ok()) {
    last_error_ = cached.run().error();
    out_of_memory_ = heap_->memory.refusals() != refusals;
    return false;
  }
  last_error_.clear();
  out_of_memory_ = false;
  return true;
}

std::optional<ScriptValue> Engine::run_eval(std::u16string_view source, std::u16string* owned) {
  ran_ = true;
  const std::size_t refusals = heap_->memory.refusals();
  CachedRun cached(heap_->ctx, eval_cache(), source, owned, false, true);
  const ProtectedRun& run = cached.run();
  if (!run.ok()) {
    last_error_ = run.error();
    out_of_memory_ = heap_->memory.refusals() != refusals;
    return std::nullopt;
  }
  last_error_.clear();
  out_of_memory_ = false;
  duk_context* ctx = heap_->ctx;
  const duk_idx_t value = run.base() + 2;
  ScriptValue out;
  switch (duk_get_int(ctx, run.base() + 1)) {
    case kEmpty:
      break;
    case kNull:
      out.kind = ScriptValue::Kind::kNull;
      break;
    case kBoolean:
      out.kind = ScriptValue::Kind::kBoolean;
      out.boolean = duk_get_boolean(ctx, value) != 0;
      break;
    case kNumber: {
      const double d = duk_get_number(ctx, value);
      if (std::isfinite(d) && d == std::trunc(d) && d >= std::numeric_limits<std::int32_t>::min() &&
          d <= std::numeric_limits<std::int32_t>::max()) {
        out.kind = ScriptValue::Kind::kInteger;
        out.integer = static_cast<std::int32_t>(d);
      } else {
        out.kind = ScriptValue::Kind::kDouble;
        out.number = d;
      }
      break;
    }
    case kString:
      out.kind = ScriptValue::Kind::kString;
      out.text = string_at(ctx, value);
      break;
    default:
      out.kind = ScriptValue::Kind::kObject;
      out.text = string_at(ctx, value);
      break;
  }
  return out;
}

std::size_t code_cache_size() { return code_cache().size(); }
void clear_code_cache() {
  code_cache().clear();
  eval_cache().clear();
}

}  // namespace platform::script
