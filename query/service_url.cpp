#include "safeurl/query/service_url.h"

#include "safeurl/query/service_settings.h"

namespace safeurl {

Text default_service_url() { return Text(build::kServiceUrl); }

}  // namespace safeurl
