// The JavaScript source that every JSON object's engine loads (one line of ASCII).
//
// In order: the member counter get__count (a for-in count that starts at -2, for the two methods
// the last piece adds to every value); a global JSON object where the engine has none; and one
// strict function, run at once, that supplies Date/String/Number/Boolean toJSON, JSON.stringify
// and JSON.parse only where the engine lacks them, and adds the enumerable
// Object.prototype.toJSONString and Object.prototype.parseJSON where they are absent.
//
// JSON.parse supplied here never runs a text as script unless it has the shape of JSON: escapes,
// strings, literals and numbers are reduced to placeholders and opening brackets removed, and
// only a text whose rest is brackets, commas, colons and white space is evaluated.
#pragma once

#include <string_view>

namespace safeurl {

extern const std::string_view json_script;

}  // namespace safeurl
