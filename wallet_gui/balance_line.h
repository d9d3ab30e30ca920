// The wallet screen's balance: "Saldo: <total> BTC" on its first line, in
// the large font, and the part in parentheses, when there is one, on a line
// of its own below in a smaller font. The second line's place is kept empty
// when there is no such part, and as many lines are kept for it as the
// widest part the wallet can show would need at this width, so the balance
// takes the same height whatever it says: nothing under it moves when a
// pending or frozen amount appears or goes. The part breaks only after a
// comma inside it, never inside an amount with its unit. Interface thread
// only.
#pragma once

#include <QLabel>
#include <QString>
#include <QStringList>

namespace gui {

class BalanceLine final : public QLabel {
  Q_OBJECT

 public:
  explicit BalanceLine(QWidget* parent = nullptr);

  // Shows total, and pending below it unless it is empty; text() is then
  // the whole balance as one line, total and pending two spaces apart (what
  // a screen reader reads).
  void show_parts(const QString& total, const QString& pending = QString());
  // The widest part in parentheses the wallet can show: its height is kept.
  void reserve_for(const QString& widest_pending);

  // The lines as drawn at the present width: the total, then the part.
  QStringList lines() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QFont detail_font() const;
  // The lines of a part in parentheses at text_width, broken after commas.
  QStringList detail_lines(const QString& pending, int text_width) const;
  int extra_width() const;
  int extra_height() const;
  QString total_;
  QString pending_;
  QString widest_pending_;
};

}  // namespace gui
