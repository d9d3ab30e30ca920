// The wallet screen's balance line: "Saldo: <total> BTC" and, when there is
// one, the part in parentheses. It stays on one line where the width allows
// and otherwise breaks only before the parenthesis, or after a comma inside
// it: never inside an amount with its unit, so never "BTC" or "pendiente)"
// alone on a line. Interface thread only.
#pragma once

#include <QLabel>
#include <QString>
#include <QStringList>

namespace gui {

class BalanceLine final : public QLabel {
  Q_OBJECT

 public:
  explicit BalanceLine(QWidget* parent = nullptr);

  // Shows total, and pending after two spaces unless it is empty; text()
  // is then the whole line as one string.
  void show_parts(const QString& total, const QString& pending = QString());

  // The lines as drawn at the present width.
  QStringList lines() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QStringList lines_for(int text_width) const;
  int extra_width() const;
  int extra_height() const;
  // The pieces never broken, and what joins each to the one before it.
  QStringList pieces_;
  QStringList joins_;
};

}  // namespace gui
