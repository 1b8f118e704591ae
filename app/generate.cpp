// The generate button's handler: one query, its answer shown.
#include "safeurl/app/main_window.h"
#include "safeurl/query/query.h"
#include "safeurl/app/window_description.h"
#include "safeurl/json/json_object.h"
#include "safeurl/text/text_ops.h"

namespace safeurl {

void MainWindow::on_generate_clicked() {
  // The object and everything read below live until the handler returns; the object's
  // destructor releases its engine and its COM initialisation.
  JsonObject json;
  Text answer;
  {
    const Text user = unit_text(unit_names::kUserBox);
    const Text password = unit_text(unit_names::kPasswordBox);
    const Text url = unit_text(unit_names::kUrlBox);
    answer = query_safe_url(user, password, url, service_url_);
  }
  // Not JSON, or JSON null: the window stays as it was.
  if (!json.parse(answer)) return;
  const Text msg = json.get_property("msg");
  set_caption(concat_text(caption(), ":", msg));
  set_unit_text(unit_names::kResultBox, msg);
}

}  // namespace safeurl
