#include "safeurl/text/byte_ops.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace safeurl {

Bytes to_bytes(const Text& t) { return Bytes::of(t.view()); }

int bytes_length(const Bytes& b) { return b.size(); }

Bytes bytes_left(const Bytes& b, int n) {
  if (n <= 0) return Bytes();
  const std::size_t k = std::min(b.vec().size(), static_cast<std::size_t>(n));
  return Bytes(b.data(), k);
}

Bytes bytes_mid(const Bytes& b, int start, int n) {
  const std::size_t len = b.vec().size();
  const std::size_t offset = start <= 1 ? 0 : std::min(len, static_cast<std::size_t>(start) - 1);
  if (n <= 0 || offset == len) return Bytes();
  const std::size_t k = std::min(len - offset, static_cast<std::size_t>(n));
  return Bytes(b.data() + offset, k);
}

Bytes blank_bytes(int n) {
  if (n <= 0) return Bytes();
  return Bytes(std::vector<std::uint8_t>(static_cast<std::size_t>(n), 0));
}

Bytes concat_bytes_list(std::initializer_list<const Bytes*> parts) {
  std::size_t total = 0;
  for (const Bytes* p : parts) total += p->vec().size();
  std::vector<std::uint8_t> out;
  out.reserve(total);
  for (const Bytes* p : parts) out.insert(out.end(), p->vec().begin(), p->vec().end());
  return Bytes(std::move(out));
}

bool bytes_equal(const Bytes& a, const Bytes& b) { return a.vec() == b.vec(); }

}  // namespace safeurl
