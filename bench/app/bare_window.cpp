// startup_bare_window: the least Qt Widgets program that shows what the tool's first frame
// shows: a window of the tool's place, size and caption holding the same eleven widgets (six
// labels, four edit boxes, a button) with the same texts, and the message loop. It links Qt
// Widgets alone. The start-up benchmark times it beside the tool.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QString::fromUtf8("域名拦截检测"));
  window.move(50, 50);
  window.resize(380, 280);
  const auto place = [](QWidget* w, int x, int y, int width, int height) {
    w->setGeometry(x, y, width, height);
  };
  place(new QLabel(QString::fromUtf8("帮助QQ10000"), &window), 28, 187, 112, 24);
  place(new QLabel(QString::fromUtf8("待检测网址："), &window), 22, 108, 72, 24);
  place(new QLineEdit(QStringLiteral("http://www.example.com/"), &window), 106, 111, 234, 20);
  place(new QPushButton(QString::fromUtf8("生成"), &window), 195, 182, 104, 32);
  place(new QLabel(QString::fromUtf8("结果："), &window), 11, 150, 52, 24);
  place(new QLabel(QString::fromUtf8("密码:"), &window), 66, 71, 40, 24);
  place(new QLabel(QString::fromUtf8("用户名:"), &window), 64, 31, 48, 24);
  place(new QLineEdit(&window), 72, 153, 296, 20);
  auto* password = new QLineEdit(QStringLiteral("demo123"), &window);
  password->setEchoMode(QLineEdit::Password);
  place(password, 120, 72, 152, 20);
  place(new QLineEdit(QStringLiteral("demo"), &window), 120, 32, 152, 20);
  place(new QLabel(&window), 11, 222, 358, 24);
  window.show();
  return QApplication::exec();
}
