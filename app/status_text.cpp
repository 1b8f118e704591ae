#include "status_text.h"

#include <optional>
#include <string>
#include <string_view>

#include "safeurl/app/window_description.h"
#include "safeurl/platform/encoding/gbk_utf16.h"
#include "safeurl/settings/build_settings.h"
#include "safeurl/text/text_ops.h"

namespace safeurl {
namespace {

// What a sentence carries between its two fixed parts.
enum class Carries {
  kWordsAlone,
  kBox,      // the box that cannot be sent: "密码"
  kStatus,   // the HTTP status: "503"
  kMessage,  // the service's message, as shown in the result box
};

// What the user can do about it, said after what happened.
enum class Advice {
  kNone,
  kRemoveCharacter,
  kCheckNetwork,
  kCheckNetworkOrWait,
  kWait,
  kCheckUrl,
  kCloseOtherPrograms,
  kAskHelp,  // ends in the support contact's number
};

struct Told {
  std::string_view before;  // UTF-8
  Carries carries;
  std::string_view after;  // UTF-8
  Advice advice;
};

// The window's words for each way a check ends: the one table, with no default, so that a new
// reason cannot go untold (-Wswitch).
constexpr Told told(CheckFailure failure) {
  using enum Carries;
  using enum Advice;
  switch (failure) {
    case CheckFailure::kNone:
      return {"查询结果：", kMessage, "", kNone};
    case CheckFailure::kUnsendable:
      return {"", kBox, "中有无法发送的字符，查询未发出。", kRemoveCharacter};
    case CheckFailure::kNameNotResolved:
      return {"找不到服务器的主机名。", kWordsAlone, "", kCheckNetwork};
    case CheckFailure::kCannotConnect:
      return {"无法连接到服务器。", kWordsAlone, "", kCheckNetworkOrWait};
    case CheckFailure::kNoAnswer:
      return {"服务器收到了查询，但未作回答就断开了连接。", kWordsAlone, "", kWait};
    case CheckFailure::kTimedOut:
      return {"服务器响应超时。", kWordsAlone, "", kCheckNetworkOrWait};
    case CheckFailure::kTlsRejected:
      return {"服务器的安全证书未被接受。", kWordsAlone, "", kAskHelp};
    case CheckFailure::kIncomplete:
      return {"服务器的回答不完整，连接中途断开。", kWordsAlone, "", kWait};
    case CheckFailure::kHttpStatus:
      return {"服务器返回了错误（代码 ", kStatus, "）。", kWait};
    case CheckFailure::kRedirected:
      return {"服务器把查询转到了别处（代码 ", kStatus, "）。", kAskHelp};
    case CheckFailure::kTooLarge:
      return {"服务器的回答过大，未读取。", kWordsAlone, "", kAskHelp};
    case CheckFailure::kUnreadable:
      return {"服务器的回答无法读取。", kWordsAlone, "", kAskHelp};
    case CheckFailure::kNullAnswer:
      return {"服务器没有给出结果。", kWordsAlone, "", kCheckUrl};
    case CheckFailure::kNoMsg:
      return {"服务器的回答中没有消息。", kWordsAlone, "", kWait};
    case CheckFailure::kOutOfMemory:
      return {"内存不足，无法读取服务器的回答。", kWordsAlone, "", kCloseOtherPrograms};
    case CheckFailure::kNoMemoryToSend:
      return {"内存不足，查询未发出。", kWordsAlone, "", kCloseOtherPrograms};
    case CheckFailure::kProxyNameNotResolved:
      return {"找不到代理服务器的主机名。", kWordsAlone, "", kCheckNetwork};
    case CheckFailure::kProxyCannotConnect:
      return {"无法连接到代理服务器。", kWordsAlone, "", kCheckNetworkOrWait};
    case CheckFailure::kProxyRefused:
      return {"代理服务器拒绝了查询（代码 ", kStatus, "）。", kAskHelp};
    case CheckFailure::kNoThread:
      return {"系统无法启动线程，查询未发出。", kWordsAlone, "", kCloseOtherPrograms};
    case CheckFailure::kCancelled:
      return {"查询已取消。", kWordsAlone, "", kNone};
    case CheckFailure::kFailed:
      return {"查询失败。", kWordsAlone, "", kAskHelp};
  }
  return {"查询失败。", kWordsAlone, "", kAskHelp};  // not a CheckFailure at all
}

constexpr std::string_view advice_words(Advice advice) {
  switch (advice) {
    case Advice::kNone:
      return "";
    case Advice::kRemoveCharacter:
      return "请删去该字符后再试。";
    case Advice::kCheckNetwork:
      return "请检查网络连接后再试。";
    case Advice::kCheckNetworkOrWait:
      return "请检查网络连接，或稍后再试。";
    case Advice::kWait:
      return "请稍后再试。";
    case Advice::kCheckUrl:
      return "请检查网址后再试。";
    case Advice::kCloseOtherPrograms:
      return "请关闭其他程序后再试。";
    case Advice::kAskHelp:
      return "请联系帮助QQ";
  }
  return "";
}

// The window's name for each box of the query, as its label says it; "输入的内容" when the check
// did not say which.
constexpr std::string_view box_words(const std::optional<CheckInputField>& field) {
  if (!field) return "输入的内容";
  switch (*field) {
    case CheckInputField::kUser:
      return "用户名";
    case CheckInputField::kPassword:
      return "密码";
    case CheckInputField::kUrl:
      return "网址";
  }
  return "输入的内容";
}

// `utf8` as GBK. Every text of the tables above has its GBK form; the window's tests show each
// sentence whole.
std::string gbk(std::string_view utf8) {
  return platform::encoding::utf8_to_gbk_exact(utf8).value_or(std::string());
}

}  // namespace

Text status_text(const CheckResult& result) {
  const Told words = told(result.failure);
  std::string utf8(words.before);
  Text carried;
  switch (words.carries) {
    case Carries::kWordsAlone:
      break;
    case Carries::kBox:
      utf8 += box_words(result.unsendable);
      break;
    case Carries::kStatus:
      utf8 += std::to_string(result.http_status);
      break;
    case Carries::kMessage:
      carried = result.msg;
      break;
  }
  // The message is GBK already; it goes after the sentence's opening words.
  std::string rest(words.after);
  rest += advice_words(words.advice);
  if (words.advice == Advice::kAskHelp) {
    rest += build::kSupportContact;
    rest += "。";
  }
  return concat_text(gbk(utf8), carried, gbk(rest));
}

Text running_status_text() { return gbk("正在查询…"); }

// The link is ASCII, the same in GBK; no full stop follows it, so that it is copied whole.
Text help_link_failed_status_text() {
  return gbk(std::string("无法打开帮助链接，请手动打开：") + help_link());
}

}  // namespace safeurl
