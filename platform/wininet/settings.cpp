// The layer's process-wide settings, read and changed under one lock.
#include "safeurl/platform/wininet/settings.h"

#include <mutex>

namespace platform::wininet {
namespace {

// The process's one Settings behind its lock. Never destroyed: requests still running on other
// threads when main returns read it until the process ends.
struct SharedSettings {
  std::mutex lock;
  Settings value;
};

SharedSettings& shared() {
  static SharedSettings* const instance = new SharedSettings;
  return *instance;
}

}  // namespace

const Settings settings() {
  SharedSettings& s = shared();
  std::lock_guard guard(s.lock);
  return s.value;
}

void update_settings(const std::function<void(Settings&)>& change) {
  SharedSettings& s = shared();
  std::lock_guard guard(s.lock);
  change(s.value);
}

}  // namespace platform::wininet
