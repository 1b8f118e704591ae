// The check leaves no copy of the password in freed memory: this binary's operator delete looks
// at every block freed on a watching thread for the password's bytes. A binary of its own, as
// the replacement operators are the whole program's.
#include <malloc.h>
#include <string.h>

#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "safeurl/query/check.h"

namespace {

// Longer than a short string holds in itself, so every copy of it is a block of its own.
constexpr std::string_view kPassword = "wipeProbe7qZ2xK9mRt4vLs8";

thread_local bool watching = false;
thread_local int holding = 0;  // blocks freed while watching that held the password

void look_at(void* block) {
  if (block == nullptr || !watching) return;
  if (memmem(block, malloc_usable_size(block), kPassword.data(), kPassword.size()) != nullptr) {
    ++holding;
  }
}

// Counts the blocks freed on this thread while it lives that hold the password.
class FreedBlockWatch {
 public:
  FreedBlockWatch() {
    holding = 0;
    watching = true;
  }
  ~FreedBlockWatch() { watching = false; }
  FreedBlockWatch(const FreedBlockWatch&) = delete;
  FreedBlockWatch& operator=(const FreedBlockWatch&) = delete;

  int holding_password() const { return holding; }
};

void* allocate(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }
void release(void* block) {
  look_at(block);
  std::free(block);
}

}  // namespace

// Every form of the plain operators, over malloc and free, so that each block freed passes
// through look_at (the aligned forms are left as they are: nothing here uses them).
void* operator new(std::size_t size) {
  if (void* block = allocate(size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }

namespace safeurl {
namespace {

// The check's own copies of the password (its GBK form, the form body, the request's body) are
// wiped before they are freed. The service URL names a port no request can be opened for, so
// the check makes every copy and ends before the HTTP layer takes one of its own. A password GBK
// cannot hold is refused before anything is sent, and the conversion that found out, part way
// through, wipes what it had written.
TEST(CheckWipeTest, NoBlockTheCheckFreesHoldsThePassword) {
  {
    const FreedBlockWatch watch;
    { const std::string copy(kPassword); }
    ASSERT_EQ(watch.holding_password(), 1) << "the watch does not see a freed copy";
  }
  struct Case {
    std::string password;
    CheckFailure failure;
  };
  const Case cases[] = {
      {std::string(kPassword), CheckFailure::kFailed},
      {std::string(kPassword) + "\xF0\x9F\x98\x80", CheckFailure::kUnsendable},
  };
  CheckOptions options;
  options.service_url = "http://127.0.0.1:70000/safeurl/api/";
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.failure));
    const CheckInput input{"demo", c.password, "http://www.example.com/"};
    const FreedBlockWatch watch;
    const CheckResult result = check_safe_url(input, options);
    EXPECT_EQ(result.failure, c.failure);
    EXPECT_EQ(watch.holding_password(), 0);
  }
}

}  // namespace
}  // namespace safeurl
