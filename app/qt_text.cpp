#include "safeurl/app/qt_text.h"

#include <string>

#include "safeurl/platform/encoding/gbk_utf16.h"

namespace safeurl {

QString to_qstring(const Text& text) {
  const std::u16string wide = platform::encoding::gbk_to_utf16(text.view());
  return QString(reinterpret_cast<const QChar*>(wide.data()), static_cast<qsizetype>(wide.size()));
}

Text from_qstring(const QString& text) {
  const std::u16string_view wide(reinterpret_cast<const char16_t*>(text.utf16()),
                                 static_cast<std::size_t>(text.size()));
  return Text(platform::encoding::utf16_to_gbk(wide));
}

QString window_title_of(const QString& caption) {
  QString title = caption;
  return title.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

QString caption_of_title(const QString& title) {
  QString caption = title;
  return caption.replace(QStringLiteral("[*][*]"), QStringLiteral("[*]"));
}

}  // namespace safeurl
