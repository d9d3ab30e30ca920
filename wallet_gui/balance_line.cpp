/*
 * Draws a balance as one large line with smaller lines below it, and works out the height a layout
 * should keep for them. show_parts and reserve_for store the texts; detail_lines breaks the
 * smaller part to a given width, and both the height calculation and the painting go through it,
 * so the space kept and the lines drawn agree. Whatever changes the reserved text or the font must
 * call updateGeometry, because the height is derived from them.
 */
#include "wallet_gui/balance_line.h"

#include <algorithm>

#include <QEvent>
#include <QPainter>

namespace gui {

BalanceLine::BalanceLine(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  // All the width the top bar leaves: the height kept depends on the width
  // alone, never on what is shown.
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Without this flag on the policy, layouts would not ask heightForWidth.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void BalanceLine::show_parts(const QString& total, const QString& pending) {
  total_ = total;
  pending_ = pending;
  setText(pending.isEmpty() ? total : total + QStringLiteral("  ") + pending);
  update();
}

void BalanceLine::reserve_for(const QString& widest_pending) {
  widest_pending_ = widest_pending;
  updateGeometry();
  update();
}

void BalanceLine::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  // Both line heights come from font metrics, so the layout has to ask for the size again.
  if (event->type() == QEvent::FontChange) updateGeometry();
}

QFont BalanceLine::detail_font() const {
  QFont f = font();
  f.setBold(false);
  // Two thirds in whole points, at least 8: 20 gives 13, while 10 gives 6 and is raised to 8. A
  // font sized in pixels reports -1 here and also ends at 8.
  f.setPointSize(std::max(8, f.pointSize() * 2 / 3));
  return f;
}

int BalanceLine::extra_width() const {
  const QMargins m = contentsMargins();
  return m.left() + m.right() + 2 * margin();
}

int BalanceLine::extra_height() const {
  const QMargins m = contentsMargins();
  return m.top() + m.bottom() + 2 * margin();
}

QStringList BalanceLine::detail_lines(const QString& pending, int text_width) const {
  if (pending.isEmpty()) return {};
  // "(<a> pendiente, <b> congelado)": as many whole items on each line as
  // fit; a line starts with an item even where that item alone is wider.
  const QFontMetrics fm(detail_font());
  // Splitting drops the separators, so the loop puts the comma back on each item but the last. "(1
  // pendiente, 2 congelado)" becomes "(1 pendiente," and "2 congelado)", joined again by a space
  // if the two fit in text_width.
  const QStringList items = pending.split(QStringLiteral(", "));
  QStringList lines;
  for (qsizetype i = 0; i < items.size(); ++i) {
    const QString item = items[i] + (i + 1 < items.size() ? QStringLiteral(",") : QString());
    if (!lines.isEmpty() && fm.horizontalAdvance(lines.back() + QLatin1Char(' ') + item) <= text_width)
      lines.back() += QLatin1Char(' ') + item;
    else
      lines.append(item);
  }
  return lines;
}

QStringList BalanceLine::lines() const {
  // The first entry is present even before show_parts has run, when text() stands in for the
  // total; paintEvent relies on that when it calls front().
  QStringList out{total_.isEmpty() ? text() : total_};
  out += detail_lines(pending_, contentsRect().width() - 2 * margin());
  return out;
}

int BalanceLine::heightForWidth(int width) const {
  // Takes off the same margins as lines() does; a different width here could break the part into
  // another number of lines than is painted.
  const int text_width = width - extra_width();
  const QString& widest = widest_pending_.isEmpty() ? pending_ : widest_pending_;
  // At least one small line is kept, even with no part at all. If the reserved part breaks into 2
  // lines and the present one is empty, 2 are kept; a present part needing more lines than the
  // reserved one still gets its room.
  const auto kept = std::max<qsizetype>(
      1, std::max(detail_lines(widest, text_width).size(), detail_lines(pending_, text_width).size()));
  const QFontMetrics small(detail_font());
  return fontMetrics().height() + static_cast<int>(kept) * small.lineSpacing() + extra_height();
}

QSize BalanceLine::sizeHint() const {
  const QFontMetrics small(detail_font());
  // Wide enough for the total and for the reserved part unbroken, whichever is wider.
  const int w = std::max(fontMetrics().horizontalAdvance(total_), small.horizontalAdvance(widest_pending_)) +
                extra_width();
  return {w, heightForWidth(w)};
}

QSize BalanceLine::minimumSizeHint() const {
  // As narrow as the total, so that the line never makes the window wider
  // than it is.
  const int w = fontMetrics().horizontalAdvance(total_.isEmpty() ? text() : total_) + extra_width();
  return {w, heightForWidth(w)};
}

void BalanceLine::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(foregroundRole()));
  const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  // Drawn here and not by QLabel, whose text() holds the whole balance as a single line in one
  // font.
  const QStringList shown = lines();
  painter.setFont(font());
  const QFontMetrics big = fontMetrics();
  painter.drawText(QRect(area.left(), area.top(), area.width(), big.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   shown.front());
  const QFont small_font = detail_font();
  const QFontMetrics small(small_font);
  painter.setFont(small_font);
  int y = area.top() + big.height();
  for (qsizetype i = 1; i < shown.size(); ++i) {
    painter.drawText(QRect(area.left(), y, area.width(), small.height()), Qt::AlignLeft | Qt::AlignVCenter, shown[i]);
    // Steps by lineSpacing, the same unit heightForWidth multiplies by, so the last line stays
    // inside the height kept.
    y += small.lineSpacing();
  }
}

}  // namespace gui
