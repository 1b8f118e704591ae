// Restores the layer's settings when a test is done with them.
#pragma once

#include "safeurl/platform/wininet/wininet.h"

namespace wininet_test {

class SettingsGuard {
 public:
  SettingsGuard() : saved_(platform::wininet::settings()) {}
  ~SettingsGuard() {
    platform::wininet::update_settings([this](platform::wininet::Settings& s) { s = saved_; });
  }
  SettingsGuard(const SettingsGuard&) = delete;
  SettingsGuard& operator=(const SettingsGuard&) = delete;

 private:
  platform::wininet::Settings saved_;
};

}  // namespace wininet_test
