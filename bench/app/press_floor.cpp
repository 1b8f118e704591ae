// The press floor: the least Qt program doing what a press of 生成 in the tool does, with the
// tool's window. Its window is made from the tool's own window description by the tool's own
// loader (places, sizes, texts, the masked and the read-only box, the default button and the Tab
// order), so that it paints what the tool paints. A click of 生成 reads the three boxes, turns
// their texts to GBK with iconv, posts the same form body with bare libcurl and the options the
// tool sets (bench/support/curl_floor.h, one handle kept with its connection), reads "msg" out of
// the answer, and shows it in the result box and at the end of the caption, on the GUI thread.
//
// Built twice from this file:
//  - press_floor reads "msg" with nlohmann-json;
//  - press_engine_floor (SAFEURL_ENGINE_FLOOR) reads it in a script engine heap of its own that
//    has loaded the JSON object's script (bench/support/engine_floor.h), one heap a press, as the
//    tool makes one engine a parse.
// app_bench starts it on its own X server and presses it from outside, as it presses the tool.
//   press_floor SERVICE_URL
#include <cstdio>
#include <optional>
#include <string>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QWidget>

#include "bench/support/curl_floor.h"
#include "safeurl/app/qt_text.h"
#include "safeurl/app/window_description.h"
#include "window_loader.h"

#ifdef SAFEURL_ENGINE_FLOOR
#include "bench/support/engine_floor.h"
#else
#include <nlohmann/json.hpp>
#endif

namespace {

// "msg" of the answer, when the answer is a JSON object whose "msg" is a string.
std::optional<std::string> msg_of(const std::string& answer) {
#ifdef SAFEURL_ENGINE_FLOOR
  return bench_support::engine_msg(answer);
#else
  const nlohmann::json doc = nlohmann::json::parse(answer, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  const auto msg = doc.find("msg");
  if (msg == doc.end() || !msg->is_string()) return std::nullopt;
  return msg->get<std::string>();
#endif
}

class FloorWindow : public QWidget {
 public:
  explicit FloorWindow(const std::string& service_url) : post_(service_url) {
    safeurl::load_window(
        *this, safeurl::main_window_description(), safeurl::main_window_label_pairs(),
        safeurl::main_window_masked_boxes(), safeurl::main_window_read_only_boxes(),
        [this](QWidget& unit, safeurl::BoundEvent event) {
          if (event != safeurl::BoundEvent::kGenerateClicked) return;
          if (auto* button = qobject_cast<QAbstractButton*>(&unit)) {
            QObject::connect(button, &QAbstractButton::clicked, this, [this] { on_press(); });
          }
        });
    safeurl::set_up_keyboard(*this, safeurl::main_window_tab_order(),
                             safeurl::main_window_default_button(),
                             safeurl::main_window_input_boxes());
    namespace n = safeurl::unit_names;
    user_ = box(n::kUserBox);
    password_ = box(n::kPasswordBox);
    url_ = box(n::kUrlBox);
    result_ = box(n::kResultBox);
  }

  bool complete() const {
    return user_ != nullptr && password_ != nullptr && url_ != nullptr && result_ != nullptr;
  }

 private:
  QLineEdit* box(const char* name) {
    return findChild<QLineEdit*>(safeurl::to_qstring(name), Qt::FindDirectChildrenOnly);
  }

  void on_press() {
    const std::string body = bench_support::floor_form_body(
        user_->text().toStdString(), password_->text().toStdString(), url_->text().toStdString());
    std::string answer;
    if (!post_.run(body, &answer)) return;
    const std::optional<std::string> msg = msg_of(answer);
    if (!msg) return;
    const QString text = QString::fromStdString(*msg);
    setWindowTitle(windowTitle() + ":" + text);
    result_->setText(text);
  }

  bench_support::FloorPost post_;
  QLineEdit* user_ = nullptr;
  QLineEdit* password_ = nullptr;
  QLineEdit* url_ = nullptr;
  QLineEdit* result_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: press_floor SERVICE_URL\n");
    return 2;
  }
  const std::string service_url = argv[1];
  int qt_argc = 1;
  QApplication app(qt_argc, argv);
  FloorWindow window(service_url);
  if (!window.complete()) return 1;
  window.show();
  return QApplication::exec();
}
