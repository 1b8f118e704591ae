// TextArray: a list of Text indexed from 1, owning its elements.
//
// An element may be the empty (absent) text. Index 1..count; an index outside that range is a
// programming error (checked in debug builds only).
#pragma once

#include "safeurl/platform/cxx20.h"

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "safeurl/text/text.h"

namespace safeurl {

class TextArray {
 public:
  TextArray() = default;
  TextArray(std::initializer_list<Text> items) : items_(items) {}

  int count() const { return static_cast<int>(items_.size()); }
  // 1-based element access, range-checked as the standard at() is: std::out_of_range unless
  // 1 <= i <= count().
  const Text& at(int i) const { return items_.at(index(i)); }
  Text& at(int i) { return items_.at(index(i)); }
  void clear() { items_.clear(); }
  // Makes room for `n` elements in all, so that appending up to that many moves nothing.
  void reserve(int n) { items_.reserve(n > 0 ? static_cast<std::size_t>(n) : 0); }
  void append(const Text& t) { items_.push_back(t); }
  void append(Text&& t) { items_.push_back(std::move(t)); }
  const std::vector<Text>& items() const { return items_; }

  friend bool operator==(const TextArray& a, const TextArray& b) = default;

 private:
  // The 0-based index of 1-based `i`; past every element when `i` < 1, so at() throws.
  static std::size_t index(int i) {
    return i >= 1 ? static_cast<std::size_t>(i - 1) : static_cast<std::size_t>(-1);
  }
  std::vector<Text> items_;
};

// Number of elements; 0 for an empty array.
inline int array_count(const TextArray& a) { return a.count(); }
// Releases every element; the count becomes 0.
inline void array_clear(TextArray& a) { a.clear(); }
// Appends a copy of `t` as the new last element.
inline void array_append(TextArray& a, const Text& t) { a.append(t); }

}  // namespace safeurl
