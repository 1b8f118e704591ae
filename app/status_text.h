// The sentences of the window's status line (GBK): one plain sentence for each way a check can
// end but a success, one while a check runs, and none after a success.
//   status_text({.failure = CheckFailure::kHttpStatus, .http_status = 500})
//     == "服务器返回了错误（代码 500）。"
//   status_text({.failure = CheckFailure::kUnsendable, .unsendable = CheckInputField::kPassword})
//     == "密码中有无法发送的字符，查询未发出。"
//   status_text({.failure = CheckFailure::kNone}) == ""
#pragma once

#include "safeurl/query/check.h"
#include "safeurl/text/text.h"

namespace safeurl {

// The sentence for the way `result` ended; the empty text for CheckFailure::kNone.
Text status_text(const CheckResult& result);

// "正在查询…", shown while a check runs.
Text running_status_text();

}  // namespace safeurl
