// Re-encoding a byte buffer from one named character set into another, through the stream
// component ("Adodb.Stream") driven by late-bound calls.
//
// The bytes are decoded as `from_charset`, the characters pass through a Text (GBK: a character
// GBK cannot hold becomes "?"), then they are encoded as `to_charset` and read from byte offset
// `start_position` to the end. Nothing is ever reported: whatever fails, the result is a
// (possibly empty) Bytes. The stream component must be registered with the runtime
// (platform::stream::register_component()); without it the result is the empty Bytes.
#pragma once

#include "safeurl/platform/cxx20.h"

#include <optional>

#include "safeurl/text/bytes.h"
#include "safeurl/text/text.h"

namespace safeurl {

// Re-encodes `data`. A null `from_charset` or `to_charset` means not given; given or not, an
// empty name takes the default, "UTF-8" for from_charset and "GBK" for to_charset, and a given
// empty variable receives that default name. COM is initialised for the call and uninitialised
// after it, so the call works whether or not the thread has COM initialised already.
//   Text from, to;
//   convert_charset(Bytes{0xE4, 0xB8, 0xAD, 0xE6, 0x96, 0x87}, &from, &to)
//     == Bytes{0xD6, 0xD0, 0xCE, 0xC4}; from == "UTF-8", to == "GBK"
//   convert_charset(Bytes::of("abcdef"), nullptr, nullptr, 2) == Bytes::of("cdef")
// The encoder writes a byte-order mark into an empty "UTF-8" or "unicode" output, which a
// start position of 3 or 2 skips. A start position beyond the end gives the empty Bytes; a
// negative one is refused by the stream and the whole output comes back.
Bytes convert_charset(const Bytes& data, Text* from_charset = nullptr, Text* to_charset = nullptr,
                      std::optional<int> start_position = std::nullopt);

// The inner step of convert_charset, run between its COM initialisation and uninitialisation:
// drives one stream object through the whole re-encoding. `from_charset` and `to_charset` are
// used as they stand; `start_position` counts only when `start_given`.
Bytes reencode_stream(const Bytes& data, const Text& from_charset, const Text& to_charset,
                      int start_position, bool start_given);

}  // namespace safeurl
