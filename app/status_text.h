// The sentences of the window's status line (GBK): one short sentence for each way a check can
// fail, one while a check runs, and none after a success.
//   status_text({.failure = CheckFailure::kHttpStatus, .http_status = 500})
//     == "服务器返回 HTTP 错误 500。"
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
