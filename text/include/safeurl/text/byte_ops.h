// The byte-buffer primitives and bit_or. Pure; every empty Bytes result is the empty buffer.
#pragma once

#include "safeurl/platform/cxx20.h"

#include <initializer_list>

#include "safeurl/text/bytes.h"
#include "safeurl/text/text.h"

namespace safeurl {

// The bytes of `t` without the terminating zero; empty -> empty.
Bytes to_bytes(const Text& t);

// Number of bytes; empty -> 0.
int bytes_length(const Bytes& b);

// The first min(n, length) bytes; n <= 0 -> empty.
Bytes bytes_left(const Bytes& b, int n);

// At most max(n, 0) bytes from offset start - 1, the offset clamped to 0..length. Unlike
// text_mid, a start below 1 reads from the first byte; start > length -> empty.
//   bytes_mid(to_bytes("abc"), 0, 2) == to_bytes("ab").
Bytes bytes_mid(const Bytes& b, int start, int n);

// n zero bytes; n <= 0 -> empty.
Bytes blank_bytes(int n);

// The buffers joined in order.
Bytes concat_bytes_list(std::initializer_list<const Bytes*> parts);
template <class... Parts>
Bytes concat_bytes(const Parts&... parts) {
  return concat_bytes_list({&parts...});
}

// True when lengths and bytes are equal; two empty buffers are equal.
bool bytes_equal(const Bytes& a, const Bytes& b);

// Bitwise or of all arguments, in 32 bits.
template <class... Rest>
int bit_or(int a, int b, Rest... rest) {
  return ((a | b) | ... | static_cast<int>(rest));
}

}  // namespace safeurl
