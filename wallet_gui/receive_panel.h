// The wallet screen's "Recibir" tab: the receive address with its QR code,
// "Copiar", "Nueva dirección" and the address's label. The session keeps the
// index shown; the tab shows it. Interface thread only.
#pragma once

#include <cstdint>
#include <functional>

#include <QImage>
#include <QWidget>
#include "wallet_gui/screen_context.h"

class QLabel;
class QLineEdit;

namespace gui {

class ReceivePanel final : public QWidget {
 public:
  // links: the screen's; labelled runs after the address got a new label.
  ReceivePanel(const ScreenContext& ctx, QObject* links, std::function<void()> labelled, QWidget* parent = nullptr);

  // Makes i the receive index and shows its address, QR code and label.
  void show_index(std::uint32_t i);
  // The label of the address shown, under it.
  void show_label();
  // "Copiar": what the address entry holds now, edited or not.
  void copy_address();
  // "Nueva dirección", up to the last address the next scan will watch.
  void next_address();
  // "Etiquetar…": the label of the address the QR code shows.
  void label_address();

 private:
  ScreenContext ctx_;
  std::function<void()> labelled_;
  QLabel* qr_;
  QLineEdit* addr_;
  QLabel* label_;
  QImage qr_img_;  // the QR image shown
};

}  // namespace gui
