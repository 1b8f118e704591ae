#include "window_icon.h"

#include <QString>

namespace safeurl {

QIcon window_icon() {
  QIcon icon;
  for (const int size : {16, 32, 48, 128}) {
    icon.addFile(QStringLiteral(":/safeurl/icons/%1/safeurl.png").arg(size), QSize(size, size));
  }
  return icon;
}

}  // namespace safeurl
