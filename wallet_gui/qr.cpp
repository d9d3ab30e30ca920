/*
 * Encodes a text with libqrencode, paints each module as one pixel inside a white margin, and only
 * then enlarges the picture to the size asked.
 */
#include "wallet_gui/qr.h"

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <qrencode.h>

namespace gui {

QImage qr_image(const std::string& text, int size) {
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1),
                                                       &QRcode_free);
  if (!code) throw std::system_error(errno, std::generic_category(), "código QR");
  constexpr int quiet = 4;
  // The margin counts on both sides: a code 21 modules wide gives a side of 21 + 2 * 4 = 29
  // pixels.
  const int w = code->width, side = w + 2 * quiet;
  QImage img(side, side, QImage::Format_RGB32);
  img.fill(Qt::white);
  for (int y = 0; y < w; ++y)
    for (int x = 0; x < w; ++x)
      if (code->data[y * w + x] & 1) img.setPixel(x + quiet, y + quiet, qRgb(0, 0, 0));
  // Nearest-neighbour keeps the modules sharp.
  return img.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

}  // namespace gui
