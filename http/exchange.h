// send() with one fact more for the positional routine: whether the request could be opened.
#pragma once

#include "safeurl/http/request.h"

namespace safeurl {

struct Exchange {
  Response response;
  // False when the request was refused or a handle could not be opened: nothing was sent and
  // response.headers_sent is not the block as it would have gone.
  bool opened = false;
};

// The exchange send() performs (send() is exchange(request).response).
Exchange exchange(const Request& request);

}  // namespace safeurl
