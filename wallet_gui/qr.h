// The QR code of a text as an image (libqrencode). Safe from any thread: it
// touches no widget.
#pragma once

#include <string>

#include <QImage>

namespace gui {

// The QR code of text (encoder defaults: automatic version, level L, 8-bit
// mode, a 4-module quiet zone), black on white, scaled to size x size pixels.
// Throws std::runtime_error when the text cannot be encoded.
QImage qr_image(const std::string& text, int size = 220);

}  // namespace gui
