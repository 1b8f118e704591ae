// UTF-8 as QString, for tests that write the window's texts and object names as UTF-8 literals
// and compare them with what the window holds.
//   u8("生成") == QString::fromUtf8("生成")
#pragma once

#include <string>

#include <QString>

namespace safeurl::testing_support {

inline QString u8(const char* utf8) { return QString::fromUtf8(utf8); }
inline QString u8(const std::string& utf8) { return QString::fromStdString(utf8); }

}  // namespace safeurl::testing_support
