#include "safeurl/platform/wininet/settings.h"

namespace platform::wininet {

Settings& settings() {
  static Settings instance;
  return instance;
}

}  // namespace platform::wininet
