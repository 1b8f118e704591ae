#include "status_text.h"

#include "safeurl/text/text_ops.h"

namespace safeurl {
namespace {

// clang-format off
constexpr char kRunning[] = "\xd5\xfd\xd4\xda\xb2\xe9\xd1\xaf\xa1\xad";  // 正在查询…
// <box>中有无法发送的字符，查询未发出。
constexpr char kUserBox[] = "\xd3\xc3\xbb\xa7\xc3\xfb";                  // 用户名
constexpr char kPasswordBox[] = "\xc3\xdc\xc2\xeb";                      // 密码
constexpr char kUrlBox[] = "\xcd\xf8\xd6\xb7";                           // 网址
constexpr char kSomeBox[] = "\xca\xe4\xc8\xeb\xb5\xc4\xc4\xda\xc8\xdd";  // 输入的内容
constexpr char kUnsendableAfter[] =
    "\xd6\xd0\xd3\xd0\xce\xde\xb7\xa8\xb7\xa2\xcb\xcd\xb5\xc4\xd7\xd6\xb7\xfb\xa3\xac\xb2\xe9\xd1\xaf"
    "\xce\xb4\xb7\xa2\xb3\xf6\xa1\xa3";
// 找不到服务器的主机名。
constexpr char kNameNotResolved[] =
    "\xd5\xd2\xb2\xbb\xb5\xbd\xb7\xfe\xce\xf1\xc6\xf7\xb5\xc4\xd6\xf7\xbb\xfa\xc3\xfb\xa1\xa3";
// 无法连接到服务器。
constexpr char kCannotConnect[] = "\xce\xde\xb7\xa8\xc1\xac\xbd\xd3\xb5\xbd\xb7\xfe\xce\xf1\xc6\xf7\xa1\xa3";
// 服务器响应超时。
constexpr char kTimedOut[] = "\xb7\xfe\xce\xf1\xc6\xf7\xcf\xec\xd3\xa6\xb3\xac\xca\xb1\xa1\xa3";
// 服务器的安全证书未被接受。
constexpr char kTlsRejected[] =
    "\xb7\xfe\xce\xf1\xc6\xf7\xb5\xc4\xb0\xb2\xc8\xab\xd6\xa4\xca\xe9\xce\xb4\xb1\xbb\xbd\xd3\xca\xdc"
    "\xa1\xa3";
// 服务器的回答不完整，连接中途断开。
constexpr char kIncomplete[] =
    "\xb7\xfe\xce\xf1\xc6\xf7\xb5\xc4\xbb\xd8\xb4\xf0\xb2\xbb\xcd\xea\xd5\xfb\xa3\xac\xc1\xac\xbd\xd3"
    "\xd6\xd0\xcd\xbe\xb6\xcf\xbf\xaa\xa1\xa3";
// 服务器返回了错误（代码 <status>）。
constexpr char kHttpStatusBefore[] =
    "\xb7\xfe\xce\xf1\xc6\xf7\xb7\xb5\xbb\xd8\xc1\xcb\xb4\xed\xce\xf3\xa3\xa8\xb4\xfa\xc2\xeb ";
// 服务器把查询转到了别处（代码 <status>）。
constexpr char kRedirectedBefore[] =
    "\xb7\xfe\xce\xf1\xc6\xf7\xb0\xd1\xb2\xe9\xd1\xaf\xd7\xaa\xb5\xbd\xc1\xcb\xb1\xf0\xb4\xa6\xa3\xa8"
    "\xb4\xfa\xc2\xeb ";
constexpr char kCodeAfter[] = "\xa3\xa9\xa1\xa3";  // ）。
// 服务器的回答过大，未读取。
constexpr char kTooLarge[] =
    "\xb7\xfe\xce\xf1\xc6\xf7\xb5\xc4\xbb\xd8\xb4\xf0\xb9\xfd\xb4\xf3\xa3\xac\xce\xb4\xb6\xc1\xc8\xa1"
    "\xa1\xa3";
// 服务器的回答无法读取。
constexpr char kUnreadable[] =
    "\xb7\xfe\xce\xf1\xc6\xf7\xb5\xc4\xbb\xd8\xb4\xf0\xce\xde\xb7\xa8\xb6\xc1\xc8\xa1\xa1\xa3";
// 服务器没有给出结果。
constexpr char kNullAnswer[] = "\xb7\xfe\xce\xf1\xc6\xf7\xc3\xbb\xd3\xd0\xb8\xf8\xb3\xf6\xbd\xe1\xb9\xfb\xa1\xa3";
// 服务器的回答中没有消息。
constexpr char kNoMsg[] =
    "\xb7\xfe\xce\xf1\xc6\xf7\xb5\xc4\xbb\xd8\xb4\xf0\xd6\xd0\xc3\xbb\xd3\xd0\xcf\xfb\xcf\xa2\xa1\xa3";
// 内存不足，无法读取服务器的回答。
constexpr char kOutOfMemory[] =
    "\xc4\xda\xb4\xe6\xb2\xbb\xd7\xe3\xa3\xac\xce\xde\xb7\xa8\xb6\xc1\xc8\xa1\xb7\xfe\xce\xf1\xc6\xf7"
    "\xb5\xc4\xbb\xd8\xb4\xf0\xa1\xa3";
// 系统无法启动线程，查询未发出。
constexpr char kNoThread[] =
    "\xcf\xb5\xcd\xb3\xce\xde\xb7\xa8\xc6\xf4\xb6\xaf\xcf\xdf\xb3\xcc\xa3\xac\xb2\xe9\xd1\xaf"
    "\xce\xb4\xb7\xa2\xb3\xf6\xa1\xa3";
constexpr char kCancelled[] = "\xb2\xe9\xd1\xaf\xd2\xd1\xc8\xa1\xcf\xfb\xa1\xa3";  // 查询已取消。
constexpr char kFailed[] = "\xb2\xe9\xd1\xaf\xca\xa7\xb0\xdc\xa1\xa3";              // 查询失败。
// clang-format on

const char* box_name(const std::optional<CheckInputField>& field) {
  if (!field) return kSomeBox;
  switch (*field) {
    case CheckInputField::kUser:
      return kUserBox;
    case CheckInputField::kPassword:
      return kPasswordBox;
    case CheckInputField::kUrl:
      return kUrlBox;
  }
  return kSomeBox;
}

}  // namespace

Text status_text(const CheckResult& result) {
  switch (result.failure) {
    case CheckFailure::kNone:
      return Text("");
    case CheckFailure::kUnsendable:
      return concat_text(box_name(result.unsendable), kUnsendableAfter);
    case CheckFailure::kNameNotResolved:
      return kNameNotResolved;
    case CheckFailure::kCannotConnect:
      return kCannotConnect;
    case CheckFailure::kTimedOut:
      return kTimedOut;
    case CheckFailure::kTlsRejected:
      return kTlsRejected;
    case CheckFailure::kIncomplete:
      return kIncomplete;
    case CheckFailure::kHttpStatus:
      return concat_text(kHttpStatusBefore, to_text(result.http_status), kCodeAfter);
    case CheckFailure::kRedirected:
      return concat_text(kRedirectedBefore, to_text(result.http_status), kCodeAfter);
    case CheckFailure::kTooLarge:
      return kTooLarge;
    case CheckFailure::kUnreadable:
      return kUnreadable;
    case CheckFailure::kNullAnswer:
      return kNullAnswer;
    case CheckFailure::kNoMsg:
      return kNoMsg;
    case CheckFailure::kOutOfMemory:
      return kOutOfMemory;
    case CheckFailure::kNoThread:
      return kNoThread;
    case CheckFailure::kCancelled:
      return kCancelled;
    case CheckFailure::kFailed:
      break;
  }
  return kFailed;
}

Text running_status_text() { return kRunning; }

}  // namespace safeurl
