// The sentences of the window's status line (GBK), which a screen reader speaks as they come:
// one while a check runs, one carrying the answer after a success, and for every other way a
// check ends one plain sentence of what happened followed by a short one on what the user can
// do. With the support contact 10000:
//   status_text({.failure = CheckFailure::kNone, .msg = "域名正常"}) == "查询结果：域名正常"
//   status_text({.failure = CheckFailure::kHttpStatus, .http_status = 500})
//     == "服务器返回了错误（代码 500）。请稍后再试。"
//   status_text({.failure = CheckFailure::kUnsendable, .unsendable = CheckInputField::kPassword})
//     == "密码中有无法发送的字符，查询未发出。请删去该字符后再试。"
//   status_text({.failure = CheckFailure::kTlsRejected})
//     == "服务器的安全证书未被接受。请联系帮助QQ10000。"
#pragma once

#include "safeurl/query/check.h"
#include "safeurl/text/text.h"

namespace safeurl {

// The sentence for the way `result` ended; never empty.
Text status_text(const CheckResult& result);

// "正在查询…", shown while a check runs.
Text running_status_text();

// Said when the help link could not be handed to a program that opens it (none is installed for
// its scheme, say), with the link to open by hand:
//   help_link_failed_status_text() == "无法打开帮助链接，请手动打开：" + help_link()
Text help_link_failed_status_text();

}  // namespace safeurl
