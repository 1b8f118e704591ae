// The byte/text stream component, ProgID "Adodb.Stream".
//
// A stream object holds bytes and a position into them; it is used through late binding only:
//   properties  "Type"      1 = binary, 2 = text (the default); a new Type is accepted only at
//                           Position 0 (otherwise the put fails)
//               "Charset"   the name of the text operations' character set, "Unicode" by
//                           default; any name is accepted, a name the stream does not know
//                           (charset.h) makes "ReadText" and "WriteText" fail
//               "Position"  byte offset, 0 or more; past the end is allowed (reads give nothing)
//               "Size"      number of bytes held (read only)
//   methods     "Open"      opens a new, empty stream (fails when already open); arguments, if
//                           any, are ignored
//               "Close"     discards the bytes (fails when not open)
//               "Write"     binary only: writes a byte array at Position, which moves past it
//               "Read"      binary only: the bytes from Position to the end as a byte array
//                           (lower bound 0), or null when there are none; with a count argument
//                           (-1 = all) at most that many. Position moves past them
//               "ReadText"  text only: decodes from Position to the end; at Position 0 a
//                           byte-order mark of the Charset is dropped. Argument, if any, -1 (all)
//               "WriteText" text only: encodes its text argument and writes it at Position;
//                           into an empty stream in "UTF-8" or "Unicode" a byte-order mark is
//                           written first. Optional second argument 0 (no line break)
// Everything but Type and Charset fails on a stream that is not open. Malformed input decodes
// as U+FFFD per bad byte; a character the Charset cannot hold is written as "?".
#pragma once

#include "safeurl/platform/cxx20.h"

namespace platform::stream {

// The ProgID the component registers under.
inline constexpr char16_t kProgId[] = u"Adodb.Stream";

// Registers the component with the runtime (platform/com/runtime.h); calling it again is
// harmless.
void register_component();

// Removes the component from the runtime's registry (creating it then fails).
void unregister_component();

}  // namespace platform::stream
