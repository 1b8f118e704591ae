#include "status_text.h"

#include "safeurl/text/text_ops.h"

namespace safeurl {
namespace {

// clang-format off
constexpr char kRunning[] = "\xd5\xfd\xd4\xda\xb2\xe9\xd1\xaf\xa1\xad";  // 正在查询…
// 用户名、密码或网址含有无法用 GBK 表示的字符，未发送。
constexpr char kNotGbk[] =
    "\xd3\xc3\xbb\xa7\xc3\xfb\xa1\xa2\xc3\xdc\xc2\xeb\xbb\xf2\xcd\xf8\xd6\xb7\xba\xac\xd3\xd0"
    "\xce\xde\xb7\xa8\xd3\xc3 GBK \xb1\xed\xca\xbe\xb5\xc4\xd7\xd6\xb7\xfb\xa3\xac\xce\xb4\xb7\xa2"
    "\xcb\xcd\xa1\xa3";
// 无法连接服务器或找不到主机。
constexpr char kCannotConnect[] =
    "\xce\xde\xb7\xa8\xc1\xac\xbd\xd3\xb7\xfe\xce\xf1\xc6\xf7\xbb\xf2\xd5\xd2\xb2\xbb\xb5\xbd"
    "\xd6\xf7\xbb\xfa\xa1\xa3";
// 服务器响应超时。
constexpr char kTimedOut[] = "\xb7\xfe\xce\xf1\xc6\xf7\xcf\xec\xd3\xa6\xb3\xac\xca\xb1\xa1\xa3";
// 服务器证书未通过验证。
constexpr char kTlsRejected[] =
    "\xb7\xfe\xce\xf1\xc6\xf7\xd6\xa4\xca\xe9\xce\xb4\xcd\xa8\xb9\xfd\xd1\xe9\xd6\xa4\xa1\xa3";
// 服务器返回 HTTP 错误 <status>。
constexpr char kHttpStatusBefore[] = "\xb7\xfe\xce\xf1\xc6\xf7\xb7\xb5\xbb\xd8 HTTP \xb4\xed\xce\xf3 ";
constexpr char kHttpStatusAfter[] = "\xa1\xa3";
// 服务器的回答过大，未读取。
constexpr char kTooLarge[] =
    "\xb7\xfe\xce\xf1\xc6\xf7\xb5\xc4\xbb\xd8\xb4\xf0\xb9\xfd\xb4\xf3\xa3\xac\xce\xb4\xb6\xc1"
    "\xc8\xa1\xa1\xa3";
// 服务器的回答不是有效的 JSON。
constexpr char kNotJson[] =
    "\xb7\xfe\xce\xf1\xc6\xf7\xb5\xc4\xbb\xd8\xb4\xf0\xb2\xbb\xca\xc7\xd3\xd0\xd0\xa7\xb5\xc4"
    " JSON\xa1\xa3";
// 服务器的回答中没有 msg。
constexpr char kNoMsg[] =
    "\xb7\xfe\xce\xf1\xc6\xf7\xb5\xc4\xbb\xd8\xb4\xf0\xd6\xd0\xc3\xbb\xd3\xd0 msg\xa1\xa3";
constexpr char kCancelled[] = "\xb2\xe9\xd1\xaf\xd2\xd1\xc8\xa1\xcf\xfb\xa1\xa3";  // 查询已取消。
constexpr char kFailed[] = "\xb2\xe9\xd1\xaf\xca\xa7\xb0\xdc\xa1\xa3";              // 查询失败。
// clang-format on

}  // namespace

Text status_text(const CheckResult& result) {
  switch (result.failure) {
    case CheckFailure::kNone:
      return Text("");
    case CheckFailure::kUnsendable:
      return kNotGbk;
    case CheckFailure::kNameNotResolved:
    case CheckFailure::kCannotConnect:
    case CheckFailure::kIncomplete:
      return kCannotConnect;
    case CheckFailure::kTimedOut:
      return kTimedOut;
    case CheckFailure::kTlsRejected:
      return kTlsRejected;
    case CheckFailure::kHttpStatus:
    case CheckFailure::kRedirected:
      return concat_text(kHttpStatusBefore, to_text(result.http_status), kHttpStatusAfter);
    case CheckFailure::kTooLarge:
      return kTooLarge;
    case CheckFailure::kUnreadable:
    case CheckFailure::kNullAnswer:
      return kNotJson;
    case CheckFailure::kNoMsg:
      return kNoMsg;
    case CheckFailure::kCancelled:
      return kCancelled;
    case CheckFailure::kOutOfMemory:
    case CheckFailure::kFailed:
      break;
  }
  return kFailed;
}

Text running_status_text() { return kRunning; }

}  // namespace safeurl
