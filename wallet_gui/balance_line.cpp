#include "wallet_gui/balance_line.h"

#include <algorithm>

#include <QPainter>
#include <QStyle>

namespace gui {

BalanceLine::BalanceLine(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void BalanceLine::show_parts(const QString& total, const QString& pending) {
  pieces_ = {total};
  joins_ = {QString()};
  if (!pending.isEmpty()) {
    // "(<a> pendiente, <b> congelado)": each amount with its word stays whole.
    const QStringList items = pending.split(QStringLiteral(", "));
    for (qsizetype i = 0; i < items.size(); ++i) {
      pieces_.append(items[i] + (i + 1 < items.size() ? QStringLiteral(",") : QString()));
      joins_.append(i == 0 ? QStringLiteral("  ") : QStringLiteral(" "));
    }
  }
  setText(pending.isEmpty() ? total : total + QStringLiteral("  ") + pending);
  updateGeometry();
  update();
}

int BalanceLine::extra_width() const {
  const QMargins m = contentsMargins();
  return m.left() + m.right() + 2 * margin();
}

int BalanceLine::extra_height() const {
  const QMargins m = contentsMargins();
  return m.top() + m.bottom() + 2 * margin();
}

QStringList BalanceLine::lines_for(int text_width) const {
  if (pieces_.isEmpty()) return {text()};
  // As many whole pieces on each line as fit; a line starts with a piece
  // even where that piece alone is wider.
  const QFontMetrics fm = fontMetrics();
  QStringList lines{pieces_.front()};
  for (qsizetype i = 1; i < pieces_.size(); ++i) {
    const QString longer = lines.back() + joins_[i] + pieces_[i];
    if (fm.horizontalAdvance(longer) <= text_width)
      lines.back() = longer;
    else
      lines.append(pieces_[i]);
  }
  return lines;
}

QStringList BalanceLine::lines() const { return lines_for(contentsRect().width() - 2 * margin()); }

QSize BalanceLine::sizeHint() const {
  const QFontMetrics fm = fontMetrics();
  return {fm.horizontalAdvance(text()) + extra_width(), fm.height() + extra_height()};
}

QSize BalanceLine::minimumSizeHint() const {
  // As narrow as the widest piece, so that the line never makes the window
  // wider than it is.
  const QFontMetrics fm = fontMetrics();
  int widest = 0;
  for (const QString& piece : pieces_) widest = std::max(widest, fm.horizontalAdvance(piece));
  return {widest + extra_width(), fm.height() + extra_height()};
}

int BalanceLine::heightForWidth(int width) const {
  const QFontMetrics fm = fontMetrics();
  const auto n = lines_for(width - extra_width()).size();
  return static_cast<int>(n) * fm.lineSpacing() - fm.leading() + extra_height();
}

void BalanceLine::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(palette().color(foregroundRole()));
  const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  const QFontMetrics fm = fontMetrics();
  // Centred in the height the layout gave, as a label's text is.
  const QStringList shown = lines();
  const int block = static_cast<int>(shown.size()) * fm.lineSpacing() - fm.leading();
  int y = area.top() + std::max(0, (area.height() - block) / 2);
  for (const QString& line : shown) {
    painter.drawText(QRect(area.left(), y, area.width(), fm.height()), Qt::AlignLeft | Qt::AlignVCenter, line);
    y += fm.lineSpacing();
  }
}

}  // namespace gui
