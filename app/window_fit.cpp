#include "window_fit.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <vector>

#include <QAbstractButton>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRect>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QWidget>

#include "safeurl/app/qt_text.h"

namespace safeurl {
namespace {

// The room QLineEdit keeps between its contents' edge and its text, left and right, and the
// caret's width after the last character (qlineedit_p.h).
constexpr int kLineEditMargin = 2;
constexpr int kCaretWidth = 1;

// The rectangle the style draws `control`'s text in, at its present size.
QRect text_area(const QWidget& control) {
  if (const auto* label = qobject_cast<const QLabel*>(&control)) {
    const int margin = label->margin();
    return label->contentsRect().adjusted(margin, margin, -margin, -margin);
  }
  if (const auto* box = qobject_cast<const QLineEdit*>(&control)) {
    // As QLineEdit::initStyleOption fills it in.
    QStyleOptionFrame option;
    option.initFrom(box);
    option.rect = box->rect();
    option.lineWidth =
        box->hasFrame() ? box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, box) : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    if (box->isReadOnly()) option.state |= QStyle::State_ReadOnly;
    const QRect contents = box->style()->subElementRect(QStyle::SE_LineEditContents, &option, box);
    return contents.marginsRemoved(box->textMargins())
        .adjusted(kLineEditMargin, 0, -kLineEditMargin, 0);
  }
  if (const auto* button = qobject_cast<const QPushButton*>(&control)) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.rect = button->rect();
    option.text = button->text();
    if (button->isDefault()) option.features |= QStyleOptionButton::DefaultButton;
    if (button->autoDefault()) option.features |= QStyleOptionButton::AutoDefaultButton;
    return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
  }
  return control.rect();
}

bool wraps(const QWidget& control) {
  const auto* label = qobject_cast<const QLabel*>(&control);
  return label != nullptr && label->wordWrap();
}

// What an edit box shows of `text`: the text, or a mask character for each of its characters.
QString shown_in(const QLineEdit& box, const QString& text) {
  if (box.echoMode() != QLineEdit::Password) return text;
  const auto mask = static_cast<char16_t>(
      box.style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, &box));
  return QString(text.size(), QChar(mask));
}

// The size `control`'s text takes in its font: a label's and a button's text as it is (a
// wrapping label's wrapped at `wrap_width`, and no taller than kMaxWrappedLines), an edit box's
// `described` text, the one it starts with (a longer one it holds later it scrolls).
QSize text_extent(const QWidget& control, int wrap_width, const QString& described) {
  const QFontMetrics metrics = control.fontMetrics();
  if (const auto* label = qobject_cast<const QLabel*>(&control)) {
    if (label->text().isEmpty()) return QSize();
    if (!label->wordWrap()) {
      return metrics
          .boundingRect(QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX),
                        static_cast<int>(label->alignment()), label->text())
          .size();
    }
    const QRect wrapped = metrics.boundingRect(
        QRect(0, 0, std::max(wrap_width, 1), QWIDGETSIZE_MAX),
        static_cast<int>(label->alignment()) | Qt::TextWordWrap, label->text());
    const int most = metrics.lineSpacing() * (kMaxWrappedLines - 1) + metrics.height();
    return QSize(wrapped.width(), std::min(wrapped.height(), most));
  }
  if (const auto* box = qobject_cast<const QLineEdit*>(&control)) {
    return QSize(metrics.horizontalAdvance(shown_in(*box, described)) + kCaretWidth,
                 metrics.height());
  }
  if (const auto* button = qobject_cast<const QAbstractButton*>(&control)) {
    return metrics.size(Qt::TextShowMnemonic, button->text());
  }
  return QSize();
}

// One control along one dimension: its described start and length, and the length it needs.
struct Extent {
  int start;
  int length;
  int needed;
};

// The stretched space of one dimension. Every start and end of a control is an edge; each edge
// moves by a shift that never decreases from one edge to the next, which keeps every edge's
// order (so controls apart stay apart), and an end moves far enough past its start for the
// control's needed length. A coordinate between edges moves with the edge before it.
class Stretch {
 public:
  explicit Stretch(const std::vector<Extent>& extents) {
    for (const Extent& e : extents) shift_[e.start] = 0;
    for (const Extent& e : extents) shift_[e.start + e.length] = 0;
    int shift = 0;
    for (auto& [edge, edge_shift] : shift_) {
      for (const Extent& e : extents) {
        if (e.start + e.length == edge && e.length > 0) {
          shift = std::max(shift, shift_.at(e.start) + std::max(0, e.needed - e.length));
        }
      }
      edge_shift = shift;
    }
  }

  int map(int coordinate) const {
    auto after = shift_.upper_bound(coordinate);
    if (after == shift_.begin()) return coordinate;
    return coordinate + std::prev(after)->second;
  }

 private:
  std::map<int, int> shift_;  // edge -> its shift
};

}  // namespace

QSize fit_to_texts(QWidget& window, std::span<const UnitDescription> units) {
  if (units.empty()) return window.size();
  struct Placed {
    QWidget* control;
    QRect described;
    QString text;  // its text at start
    QSize chrome;  // the control's size around its text area
  };
  std::vector<Placed> placed;
  for (const UnitDescription& unit : units.subspan(1)) {
    auto* control = window.findChild<QWidget*>(to_qstring(unit.name), Qt::FindDirectChildrenOnly);
    if (control == nullptr) continue;
    const QRect described(unit.x, unit.y, unit.width, unit.height);
    control->setGeometry(described);
    placed.push_back(
        {control, described, to_qstring(unit.text), described.size() - text_area(*control).size()});
  }

  std::vector<Extent> across;
  for (const Placed& p : placed) {
    const int needed = wraps(*p.control)
                           ? p.described.width()
                           : text_extent(*p.control, 0, p.text).width() + p.chrome.width();
    across.push_back({p.described.x(), p.described.width(), needed});
  }
  const Stretch x(across);

  std::vector<Extent> down;
  for (const Placed& p : placed) {
    const int width = x.map(p.described.x() + p.described.width()) - x.map(p.described.x());
    const int needed =
        text_extent(*p.control, width - p.chrome.width(), p.text).height() + p.chrome.height();
    down.push_back({p.described.y(), p.described.height(), needed});
  }
  const Stretch y(down);

  for (const Placed& p : placed) {
    const QRect& d = p.described;
    p.control->setGeometry(
        QRect(QPoint(x.map(d.x()), y.map(d.y())),
              QPoint(x.map(d.x() + d.width()) - 1, y.map(d.y() + d.height()) - 1)));
  }
  const UnitDescription& frame = units.front();
  return QSize(x.map(frame.width), y.map(frame.height));
}

}  // namespace safeurl
