// The script component "MSScriptControl.ScriptControl": a JavaScript engine reached through the
// automation runtime (platform/com).
//
// Each object owns one engine heap (engine.h). Members, bound without regard to case:
//   "Language"  property; "JavaScript" or "JScript" (any case, the same language). Any other
//               name is refused (E_INVALIDARG). "AddCode" and "Eval" fail until it is set.
//   "AddCode"   method (code): runs the statements in the engine's global scope; empty result.
//   "Eval"      method (expression): evaluates a statement list in the same global scope and
//               returns the completion value of its last expression.
// A thrown error or a compile error fails the call with DISP_E_EXCEPTION, running out of memory
// (the budget exhausted, or the system refusing) with E_OUTOFMEMORY; either way the engine stays
// usable and keeps every global made before. Creating the component fails with E_OUTOFMEMORY
// when its engine cannot be made.
//
// Results: a string gives VT_BSTR; a number VT_I4 when it is integral and fits in 32 bits, else
// VT_R8; a boolean VT_BOOL; undefined VT_EMPTY; null VT_NULL; an object, array or function an
// object reference (VT_DISPATCH) whose default value is the engine's text of the value, taken
// when the call returned ("1,2" for [1,2], "[object Object]" for {}).
#pragma once

#include "safeurl/platform/cxx20.h"

#include <cstddef>

namespace platform::script {

inline constexpr char16_t kScriptControlProgId[] = u"MSScriptControl.ScriptControl";

// Registers the component with the runtime. Call once at start-up (tests: in their setup);
// calling again is harmless.
void register_component();

// Memory budget of each engine heap created from now on, in bytes (1 GiB unless changed). When a
// heap would exceed it, the call that needed the memory fails and the heap stays usable.
void set_memory_limit(std::size_t bytes);
std::size_t memory_limit();

}  // namespace platform::script
