/*
 * Keeps a byte buffer with a position and offers it as a late-bound object that works in binary or
 * text mode. Binary calls move raw bytes, while text calls convert through the character set,
 * looked up by name at each call. Both modes share the same buffer and position, so bytes put in
 * with Write can be decoded with ReadText after Position is set to 0 and Type to text. Open has to
 * come before anything that touches the bytes or the position. The position may lie past the end:
 * reads then find nothing, and a write of bytes first fills the gap.
 */
#include "safeurl/platform/stream/stream.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "charset.h"
#include "safeurl/platform/com/com.h"

namespace platform::stream {
namespace {

using com::ByteArray;
using com::HRESULT;
using com::Member;
using com::VARIANT;

constexpr std::int32_t kBinary = 1;
constexpr std::int32_t kText = 2;
constexpr std::int32_t kReadAll = -1;

// What a failed stream operation reports: the operation is not allowed in this state.
constexpr HRESULT kNotAllowed = com::E_FAIL;

// Sets *out only on success. Whatever the reason a conversion fails, the caller sees a type
// mismatch.
HRESULT to_i4(const VARIANT& v, std::int32_t* out) {
  VARIANT n;
  HRESULT hr = com::VariantChangeType(&n, v, com::VT_I4);
  if (com::FAILED(hr)) return com::DISP_E_TYPEMISMATCH;
  *out = *n.as_i4();
  return com::S_OK;
}

// While the stream is closed, bytes_ is empty and position_ is 0; open and close both restore
// this, and put_position refuses to work on a closed stream.
class Stream : public com::Dispatchable<Stream> {
 public:
  static std::span<const Member<Stream>> members() {
    static const Member<Stream> m[] = {
        {"Type", &Stream::get_type, &Stream::put_type, nullptr},
        {"Charset", &Stream::get_charset, &Stream::put_charset, nullptr},
        {"Position", &Stream::get_position, &Stream::put_position, nullptr},
        {"Size", &Stream::get_size, nullptr, nullptr},
        {"Open", nullptr, nullptr, &Stream::open},
        {"Close", nullptr, nullptr, &Stream::close},
        {"Write", nullptr, nullptr, &Stream::write},
        {"Read", nullptr, nullptr, &Stream::read},
        {"ReadText", nullptr, nullptr, &Stream::read_text},
        {"WriteText", nullptr, nullptr, &Stream::write_text},
    };
    return m;
  }

  HRESULT get_type(VARIANT* r) {
    *r = VARIANT::from_i4(type_);
    return com::S_OK;
  }
  HRESULT put_type(const VARIANT& v) {
    std::int32_t t;
    if (com::FAILED(to_i4(v, &t))) return com::DISP_E_TYPEMISMATCH;
    if (t != kBinary && t != kText) return com::E_INVALIDARG;
    // The bytes are kept and merely read differently from now on, so the switch is limited to the
    // start. Away from it, even setting the current type again is refused.
    if (open_ && position_ != 0) return kNotAllowed;
    type_ = t;
    return com::S_OK;
  }

  HRESULT get_charset(VARIANT* r) {
    *r = VARIANT::from_bstr(charset_);
    return com::S_OK;
  }
  HRESULT put_charset(const VARIANT& v) {
    VARIANT s;
    if (com::FAILED(com::VariantChangeType(&s, v, com::VT_BSTR))) return com::DISP_E_TYPEMISMATCH;
    // The name is stored unchecked; an unknown one shows up only when read_text or write_text
    // looks it up.
    charset_ = *s.as_bstr();
    return com::S_OK;
  }

  HRESULT get_position(VARIANT* r) {
    if (!open_) return kNotAllowed;
    *r = VARIANT::from_i4(static_cast<std::int32_t>(position_));
    return com::S_OK;
  }
  HRESULT put_position(const VARIANT& v) {
    if (!open_) return kNotAllowed;
    std::int32_t p;
    if (com::FAILED(to_i4(v, &p))) return com::DISP_E_TYPEMISMATCH;
    if (p < 0) return com::E_INVALIDARG;
    // Not compared with the size: Position 10 in a stream of 4 bytes is accepted, and the buffer
    // does not grow until something is written.
    position_ = static_cast<std::size_t>(p);
    return com::S_OK;
  }

  HRESULT get_size(VARIANT* r) {
    if (!open_) return kNotAllowed;
    *r = VARIANT::from_i4(static_cast<std::int32_t>(bytes_.size()));
    return com::S_OK;
  }

  HRESULT open(std::span<VARIANT>, VARIANT*) {
    if (open_) return kNotAllowed;
    // type_ and charset_ are left alone, so values set before Open, or before an earlier Close,
    // still apply.
    open_ = true;
    bytes_.clear();
    position_ = 0;
    return com::S_OK;
  }

  HRESULT close(std::span<VARIANT> args, VARIANT*) {
    if (!args.empty()) return com::DISP_E_BADPARAMCOUNT;
    if (!open_) return kNotAllowed;
    open_ = false;
    bytes_.clear();  // keeps the buffer for the next Open of this object
    position_ = 0;
    return com::S_OK;
  }

  HRESULT write(std::span<VARIANT> args, VARIANT*) {
    if (args.size() != 1) return com::DISP_E_BADPARAMCOUNT;
    if (!open_ || type_ != kBinary) return kNotAllowed;
    // Only a byte array is accepted; unlike the text calls, nothing is converted.
    const ByteArray* a = args[0].as_bytes();
    if (!a) return com::DISP_E_TYPEMISMATCH;
    put_bytes(std::string_view(reinterpret_cast<const char*>(a->data.data()), a->data.size()));
    return com::S_OK;
  }

  HRESULT read(std::span<VARIANT> args, VARIANT* r) {
    if (args.size() > 1) return com::DISP_E_BADPARAMCOUNT;
    if (!open_ || type_ != kBinary) return kNotAllowed;
    std::int32_t count = kReadAll;
    if (!args.empty() && com::FAILED(to_i4(args[0], &count))) return com::DISP_E_TYPEMISMATCH;
    if (count < kReadAll) return com::E_INVALIDARG;
    // The comparison keeps the unsigned subtraction from wrapping when the position is past the
    // end. With 10 bytes, position 4 and count 3, avail is 6 and n is 3: bytes 4 to 6 are returned
    // and the position becomes 7.
    std::size_t avail = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
    std::size_t n = count == kReadAll ? avail : std::min(avail, static_cast<std::size_t>(count));
    // Covers a count of 0 as well as a position at or past the end; the position stays where it
    // was.
    if (n == 0) {
      *r = VARIANT::null();
      return com::S_OK;
    }
    ByteArray a;
    a.data.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(position_),
                  bytes_.begin() + static_cast<std::ptrdiff_t>(position_ + n));
    position_ += n;
    *r = VARIANT::from_bytes(std::move(a));
    return com::S_OK;
  }

  HRESULT read_text(std::span<VARIANT> args, VARIANT* r) {
    if (args.size() > 1) return com::DISP_E_BADPARAMCOUNT;
    if (!open_ || type_ != kText) return kNotAllowed;
    std::int32_t count = kReadAll;
    if (!args.empty() && com::FAILED(to_i4(args[0], &count))) return com::DISP_E_TYPEMISMATCH;
    if (count != kReadAll) return com::E_INVALIDARG;
    auto cs = find_charset(charset_);
    if (!cs) return kNotAllowed;
    std::string_view rest;
    // The test is needed because substr throws when the position is past the end; `rest` then
    // stays empty and decodes to an empty text.
    if (position_ < bytes_.size()) rest = std::string_view(bytes_).substr(position_);
    if (position_ == 0 && !cs->bom.empty() && rest.starts_with(cs->bom)) {
      rest.remove_prefix(cs->bom.size());
    }
    std::u16string text;
    if (!decode(*cs, rest, &text)) return kNotAllowed;
    // Moves to the end but never backwards: with 4 bytes and position 10, the position stays 10. A
    // failed decode has returned before this, leaving it unchanged.
    position_ = std::max(position_, bytes_.size());
    *r = VARIANT::from_bstr(std::move(text));
    return com::S_OK;
  }

  HRESULT write_text(std::span<VARIANT> args, VARIANT*) {
    if (args.empty() || args.size() > 2) return com::DISP_E_BADPARAMCOUNT;
    if (!open_ || type_ != kText) return kNotAllowed;
    std::int32_t option = 0;
    if (args.size() == 2 && com::FAILED(to_i4(args[1], &option))) return com::DISP_E_TYPEMISMATCH;
    if (option != 0) return com::E_INVALIDARG;
    // A text argument is used where it is; anything else is converted first.
    VARIANT converted;
    // Points into the argument or into `converted`, which is declared outside the branch so that
    // it lives until the text is encoded.
    const std::u16string* text = args[0].as_bstr();
    if (!text) {
      if (com::FAILED(com::VariantChangeType(&converted, args[0], com::VT_BSTR))) {
        return com::DISP_E_TYPEMISMATCH;
      }
      text = converted.as_bstr();
    }
    auto cs = find_charset(charset_);
    if (!cs) return kNotAllowed;
    // Decided before anything is appended, so a second WriteText adds no mark. Writing an empty
    // text to an empty stream still leaves the mark in it.
    const bool mark =
        bytes_.empty() && (cs->kind == Charset::Kind::kUtf8 || cs->kind == Charset::Kind::kUtf16le);
    if (position_ == bytes_.size()) {
      // Writing at the end, as usual: encode straight into the stream.
      const std::size_t before = bytes_.size();
      if (mark) bytes_.append(cs->bom);
      if (!encode(*cs, *text, &bytes_)) {
        // Cuts off the mark, and any bytes already encoded, so a failed call leaves the stream as
        // it was.
        bytes_.resize(before);
        return kNotAllowed;
      }
      position_ = bytes_.size();
      return com::S_OK;
    }
    // Away from the end, the encoded length must be known before old bytes are overwritten, so the
    // text is encoded aside first. A failure here has not touched the stream.
    std::string encoded;
    if (mark) encoded.append(cs->bom);
    if (!encode(*cs, *text, &encoded)) return kNotAllowed;
    put_bytes(encoded);
    return com::S_OK;
  }

 private:
  // Writes `data` at the position (filling any gap past the end with zero bytes) and moves the
  // position past it.
  void put_bytes(std::string_view data) {
    // With 4 bytes and position 6, bytes 4 and 5 become zero. Size and position are then equal, so
    // the append below applies.
    if (position_ > bytes_.size()) bytes_.resize(position_, '\0');
    if (position_ == bytes_.size()) {
      bytes_.append(data);
    } else {
      // Only bytes that exist can be replaced; the rest of the data extends the stream. With 10
      // bytes, position 8 and 5 bytes of data, overlap is 2, and both size and position end at 13.
      std::size_t overlap = std::min(data.size(), bytes_.size() - position_);
      bytes_.replace(position_, overlap, data);
    }
    position_ += data.size();
  }

  bool open_ = false;
  std::int32_t type_ = kText;
  std::u16string charset_ = u"Unicode";
  std::string bytes_;
  std::size_t position_ = 0;
};

// The new object starts closed and in text mode, so the caller still has to call Open.
HRESULT make_stream(com::Ref<com::IDispatch>* out) {
  *out = com::make_object<Stream>();
  return com::S_OK;
}

}  // namespace

void register_component() { com::register_class(kProgId, make_stream); }

void unregister_component() { com::unregister_class(kProgId); }

}  // namespace platform::stream
