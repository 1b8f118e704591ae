#include "safeurl/text/byte_ops.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <vector>

#include "safeurl/text/text_array.h"
#include "safeurl/text/text_ops.h"
#include "tests/text/print.h"

namespace safeurl {
namespace {

TEST(BytePieces, ToBytesLeftMidBlank) {
  const Bytes abc = to_bytes("abc");
  struct Case {
    const char* name;
    Bytes got;
    Bytes want;
  };
  const std::vector<Case> cases = {
      {"to_bytes", abc, Bytes{'a', 'b', 'c'}},
      {"to_bytes of empty", to_bytes(""), Bytes()},
      {"left", bytes_left(abc, 2), Bytes{'a', 'b'}},
      {"left past end", bytes_left(abc, INT_MAX), abc},
      {"left zero", bytes_left(abc, 0), Bytes()},
      {"mid from 0", bytes_mid(abc, 0, 2), Bytes{'a', 'b'}},
      {"mid from negative", bytes_mid(abc, INT_MIN, 2), Bytes{'a', 'b'}},
      {"mid runs to end", bytes_mid(abc, 2, 5), Bytes{'b', 'c'}},
      {"mid whole", bytes_mid(abc, INT_MIN, INT_MAX), abc},
      {"mid past end", bytes_mid(abc, 4, 1), Bytes()},
      {"mid far past end", bytes_mid(abc, INT_MAX, 1), Bytes()},
      {"mid count zero", bytes_mid(abc, 1, 0), Bytes()},
      {"mid count negative", bytes_mid(abc, 1, -1), Bytes()},
      {"mid of empty", bytes_mid(Bytes(), 1, 1), Bytes()},
      {"blank", blank_bytes(3), Bytes{0, 0, 0}},
      {"blank zero", blank_bytes(0), Bytes()},
      {"blank negative", blank_bytes(-4), Bytes()},
      {"concat", concat_bytes(Bytes{1, 0}, Bytes(), Bytes{0, 2}), Bytes{1, 0, 0, 2}},
      {"concat of empties", concat_bytes(Bytes(), Bytes()), Bytes()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
    if (c.want.empty()) {
      EXPECT_EQ(c.got.data(), nullptr);
    }
  }
  EXPECT_EQ(bytes_length(blank_bytes(5)), 5);
  EXPECT_EQ(bytes_length(Bytes()), 0);
  EXPECT_EQ(blank_bytes(2).at(1), 0);
  EXPECT_EQ(to_bytes("\xB0\xA1").at(1), 0xB0);
}

TEST(ElementAccess, OutsideTheElementsThrowsAsTheStandardAtDoes) {
  const Bytes two = to_bytes("ab");
  EXPECT_EQ(two.at(2), 'b');
  const TextArray list{Text("x"), Text("y")};
  EXPECT_TRUE(text_equal(list.at(2), "y"));
  for (const int i : {0, -1, 3}) {
    EXPECT_THROW(two.at(i), std::out_of_range) << i;
    EXPECT_THROW(list.at(i), std::out_of_range) << i;
  }
  EXPECT_THROW(Bytes().at(1), std::out_of_range);
}

TEST(BytesEqual, LengthsAndZeroBytes) {
  EXPECT_TRUE(bytes_equal(Bytes(), Bytes()));
  EXPECT_TRUE(bytes_equal(Bytes{0, 1}, Bytes{0, 1}));
  EXPECT_FALSE(bytes_equal(Bytes{0, 1}, Bytes{0, 2}));
  EXPECT_FALSE(bytes_equal(Bytes{0}, Bytes()));
  EXPECT_FALSE(bytes_equal(Bytes{'a'}, Bytes{'a', 0}));
}

TEST(BitOr, AllArgumentsIn32Bits) {
  EXPECT_EQ(bit_or(1, 2), 3);
  EXPECT_EQ(bit_or(1, 2, 4, 8), 15);
  EXPECT_EQ(bit_or(INT_MIN, 1), INT_MIN + 1);
  EXPECT_EQ(bit_or(0, 0, 0), 0);
}

}  // namespace
}  // namespace safeurl
