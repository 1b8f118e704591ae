// fetch_member: fetches a URL and prints one member of the JSON it answers with.
//
//   fetch_member URL MEMBER [FORM-BODY]
//
// With a form body the request is a POST of it, otherwise a GET. The answer, UTF-8 JSON, is
// re-encoded to GBK (the libraries' text form), read with a JsonObject, and the member printed
// in UTF-8. Exit status 0 when the member was printed, 1 when the exchange or the reading
// failed, 2 on a usage error.
#include <cstdio>
#include <string>

#include <safeurl/com/charset.h>
#include <safeurl/http/request.h>
#include <safeurl/json/json_object.h>
#include <safeurl/platform/script/script_control.h>
#include <safeurl/platform/stream/stream.h>
#include <safeurl/text/text_ops.h>

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: fetch_member URL MEMBER [FORM-BODY]\n");
    return 2;
  }
  // The components the conversion and the JSON object create by name.
  platform::stream::register_component();
  platform::script::register_component();

  safeurl::Request request;
  request.url = argv[1];
  if (argc == 4) {
    request.method = safeurl::kPost;
    request.body = safeurl::Bytes::of(argv[3]);
  }
  request.total_timeout_ms = 10000;
  const safeurl::Response response = safeurl::send(request);
  if (!response.ok()) {
    std::fprintf(stderr, "fetch_member: %s\n",
                 std::string(safeurl::error_text(response.error)).c_str());
    return 1;
  }

  safeurl::Text utf8 = "UTF-8";
  safeurl::Text gbk = "GBK";
  const safeurl::Bytes answer = safeurl::convert_charset(response.body, &utf8, &gbk);
  safeurl::JsonObject document;
  if (!document.parse(safeurl::to_text(answer))) {
    std::fprintf(stderr, "fetch_member: HTTP %d, the answer is not JSON\n", response.status);
    return 1;
  }
  const safeurl::Text value = document.get_property(argv[2]);
  // Back to UTF-8; the encoder's byte-order mark (3 bytes) is left out.
  const safeurl::Bytes shown =
      safeurl::convert_charset(safeurl::Bytes::of(value.view()), &gbk, &utf8, 3);
  std::printf("%.*s\n", static_cast<int>(shown.view().size()), shown.view().data());
  return 0;
}
