#include "safeurl/com/charset.h"

#include <utility>

#include "safeurl/com/com_object.h"
#include "safeurl/com/variant.h"
#include "safeurl/platform/com/runtime.h"

namespace safeurl {
namespace {

constexpr int kTypeBinary = 1;
constexpr int kTypeText = 2;
// The type code the argument Variant is first set to; only the clearing it does matters, the
// array replaces whatever it leaves.
constexpr int kInitialArgumentType = 7;

}  // namespace

Bytes convert_charset(const Bytes& data, Text* from_charset, Text* to_charset,
                      std::optional<int> start_position) {
  Text from = from_charset ? *from_charset : Text();
  Text to = to_charset ? *to_charset : Text();
  if (from.empty()) {
    from = Text("UTF-8");
    if (from_charset) *from_charset = from;
  }
  if (to.empty()) {
    to = Text("GBK");
    if (to_charset) *to_charset = to;
  }
  platform::com::CoInitialize(nullptr);
  Bytes result =
      reencode_stream(data, from, to, start_position.value_or(0), start_position.has_value());
  platform::com::CoUninitialize();
  return result;
}

Bytes reencode_stream(const Bytes& data, const Text& from_charset, const Text& to_charset,
                      int start_position, bool start_given) {
  ComObject stream;
  Variant input;
  com_create(stream, "Adodb.Stream");
  com_set_property(stream, "Type", kTypeBinary);
  com_call(stream, "Open");
  variant_set_type(input, kInitialArgumentType);
  variant_create_array(input, kVariantElementByte, data.size());
  variant_assign(input, data);
  com_call(stream, "Write", std::move(input));  // the stream has its bytes: the array goes
  com_set_property(stream, "Position", 0);
  com_set_property(stream, "Type", kTypeText);
  com_set_property(stream, "Charset", from_charset);
  // The decoded text passes through the ANSI code page as a Text; `wide` is that Text as the
  // WriteText argument carries it.
  Variant wide;
  Text text = com_call_text_list(stream, "ReadText", {}, &wide);
  com_call(stream, "Close");
  com_call(stream, "Open");
  com_set_property(stream, "Charset", to_charset);
  com_call(stream, "WriteText", std::move(wide));
  com_set_property(stream, "Position", 0);
  com_set_property(stream, "Type", kTypeBinary);
  if (start_given) com_set_property(stream, "Position", start_position);
  Variant read = com_call_variant(stream, "Read");
  Bytes result = variant_get_bytes(std::move(read));  // cleared next: no copy needed
  variant_clear(read);
  com_clear(stream);
  variant_clear(input);
  variant_clear(wide);
  return result;
}

}  // namespace safeurl
