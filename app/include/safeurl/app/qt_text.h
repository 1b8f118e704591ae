// Texts crossing between the GUI (UTF-16 QString) and the system (GBK Text), through the ANSI
// code page conversion of the automation runtime, so the window and the runtime agree on every
// character.
//   to_qstring("\xd6\xd0") == QString(u"\u4e2d");  from_qstring(QString(u"\u00e9")) == "?"
// A character GBK cannot hold becomes "?"; a byte that starts no GBK character becomes U+FFFD.
// The empty QString gives a present empty text.
#pragma once

#include "safeurl/platform/cxx20.h"

#include <QString>

#include "safeurl/text/text.h"

namespace safeurl {

QString to_qstring(const Text& text);
Text from_qstring(const QString& text);

// A caption as the window title that shows it literally, and back. Qt reads "[*]" in a window
// title as the place of its modified marker and shows "[*][*]" as "[*]", so each "[*]" is
// doubled:
//   window_title_of("a[*]b") == "a[*][*]b";  caption_of_title("a[*][*]b") == "a[*]b".
QString window_title_of(const QString& caption);
QString caption_of_title(const QString& title);

}  // namespace safeurl
