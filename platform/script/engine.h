// Engine: one JavaScript heap (over Duktape) with a single global scope.
//
// Every call runs inside a protected call, so a script error, a compile error, running out of
// the heap's memory budget or hitting one of the engine's recursion limits is a failed call and
// the heap stays usable; nothing ever reaches the engine's fatal handler. Global variables and
// functions persist between calls. Strings cross as UTF-16 (see cesu8.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::script {

struct EngineHeap;

// A value that left the engine.
struct ScriptValue {
  enum class Kind { kEmpty, kNull, kBoolean, kInteger, kDouble, kString, kObject };
  Kind kind = Kind::kEmpty;
  bool boolean = false;      // kBoolean
  std::int32_t integer = 0;  // kInteger: a number that is integral and fits in 32 bits
  double number = 0;         // kDouble: every other number (fractions, NaN, infinities)
  // kString: the string. kObject (objects, arrays, functions, buffers): the engine's ToString of
  // the value, taken when the call returned.
  std::u16string text;
};

// Smallest stack a thread must have before an engine may be created on it. The engine bounds
// its own C recursion by counts, not by bytes; its deepest allowance (a backtracking regular
// expression, 10000 levels) needs somewhat more than 1 MiB, so 2 MiB leaves a margin.
inline constexpr std::size_t kMinStackBytes = std::size_t{2} << 20;
// Longest set-up source (in UTF-16 units) that add_code keeps from its first sighting.
inline constexpr std::size_t kMaxSetUpSource = std::size_t{64} << 10;
// Memory budget of a heap unless the creator gives another.
inline constexpr std::size_t kDefaultMemoryLimit = std::size_t{1} << 30;

// Stack size of the calling thread in bytes; 0 when it cannot be determined.
std::size_t current_thread_stack_size();

class Engine {
 public:
  // A new heap whose allocations may total at most `memory_limit` bytes. nullptr when the
  // calling thread has less than kMinStackBytes of stack or the heap cannot be created.
  static std::unique_ptr<Engine> create(std::size_t memory_limit = kDefaultMemoryLimit);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Runs `source` as statements in the global scope. False when it does not compile or throws.
  // The compiled form of a source that is added repeatedly (in this or any other engine of the
  // process) is kept and loaded instead of compiling again; see code_cache_size(). It is kept
  // from the source's second sighting, or from its first when the source is the first code the
  // engine runs (its set-up, which every engine of its kind runs) and at most
  // kMaxSetUpSource units long.
  bool add_code(std::u16string_view source);

  // Evaluates `source` as a statement list in the global scope and returns the completion
  // value of its last expression statement (kEmpty when there is none). nullopt when it does not
  // compile or throws. Repeated sources are compiled once, as for add_code.
  //   eval(u"var a=2; a*3") -> Integer 6;  eval(u"0.5") -> Double;  eval(u"[1,2]") -> Object
  //   "1,2";  eval(u"throw 1") -> nullopt.
  std::optional<ScriptValue> eval(std::u16string_view source);

  // add_code and eval of a source the engine takes over: it is let go as soon as the engine has
  // a form of its own (the source converted for compiling, or its kept compiled form), and that
  // form as soon as it is compiled, so that a long source (a document in a string literal) is
  // not held two or three times over while it compiles and runs. A source the cache is to keep
  // stays until it is kept. `source` is left empty.
  bool add_code_taking(std::u16string&& source);
  std::optional<ScriptValue> eval_taking(std::u16string&& source);

  // The message of the last failed call (the thrown value as text); empty after a success.
  const std::u16string& last_error() const { return last_error_; }
  // True when the last call failed and the heap refused memory while it ran (the budget or the
  // system had no room): the call failed for want of memory, not for its code. False after a
  // success.
  //   add_code(u"var a='x'; for(;;) a+=a") -> false, out_of_memory() true
  //   add_code(u"throw 1") -> false, out_of_memory() false
  bool out_of_memory() const { return out_of_memory_; }

  // Bytes the heap currently holds.
  std::size_t memory_in_use() const;
  std::size_t memory_limit() const;

 private:
  explicit Engine(std::unique_ptr<EngineHeap> heap);
  // add_code and eval of `source`; `owned`, when given, holds it and may be let go (see
  // add_code_taking).
  bool run_code(std::u16string_view source, std::u16string* owned);
  std::optional<ScriptValue> run_eval(std::u16string_view source, std::u16string* owned);
  std::unique_ptr<EngineHeap> heap_;
  std::u16string last_error_;
  bool out_of_memory_ = false;
  bool ran_ = false;  // some add_code or eval has run
};

// Number of compiled sources the process keeps for add_code (for tests and benchmarks). Eval
// keeps the compiled forms of its repeated sources apart from these, from the second sighting.
// The kept forms are shared by the engines of every thread.
std::size_t code_cache_size();
// Drops every kept compiled source.
void clear_code_cache();

}  // namespace platform::script
