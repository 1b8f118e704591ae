// Placeholder bodies: every operation fails until the curl transfer is wired in.
#include "platform/wininet/wininet.h"

namespace platform::wininet {
namespace {
thread_local DWORD g_last_error = ERROR_SUCCESS;
bool fail() {
  g_last_error = ERROR_INTERNET_INTERNAL_ERROR;
  return false;
}
}  // namespace

Settings& settings() {
  static Settings s;
  return s;
}
DWORD last_error() { return g_last_error; }
HINTERNET InternetOpenA(const char*, DWORD, const char*, const char*, DWORD) {
  fail();
  return nullptr;
}
HINTERNET InternetConnectA(HINTERNET, const char*, std::uint16_t, const char*, const char*, DWORD,
                           DWORD, std::uintptr_t) {
  fail();
  return nullptr;
}
HINTERNET HttpOpenRequestA(HINTERNET, const char*, const char*, const char*, const char*,
                           const char**, DWORD, std::uintptr_t) {
  fail();
  return nullptr;
}
bool HttpSendRequestA(HINTERNET, const char*, DWORD, const void*, DWORD) { return fail(); }
bool InternetReadFile(HINTERNET, void*, DWORD, DWORD* read) {
  if (read) *read = 0;
  return fail();
}
bool HttpQueryInfoA(HINTERNET, DWORD, void*, DWORD*, DWORD*) { return fail(); }
bool InternetCloseHandle(HINTERNET) { return true; }
}  // namespace platform::wininet
