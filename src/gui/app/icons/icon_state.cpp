#include "gui/app/icons/icon_state.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

namespace tarvo::gui {

imageRef transparentResource() {
  QImage pixel(1, 1, QImage::Format_ARGB32);
  pixel.fill(Qt::transparent);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  pixel.save(&buffer, "PNG");
  return std::make_shared<const imageResource>(imageResource{"blank.png", png.toStdString()});
}

}  // namespace tarvo::gui
