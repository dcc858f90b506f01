// Drawing a checked SVG document with Qt's SVG renderer.
#include <QByteArray>
#include <QPainter>
#include <QSvgRenderer>

#include "imageutil/imageutil.hpp"

namespace tarvo::imageutil {

Result<QImage> RenderSVG(std::string_view data, const std::function<QSize(const SVGSizes&)>& pick) {
  QSvgRenderer renderer(QByteArray::fromRawData(data.data(), static_cast<qsizetype>(data.size())));
  if (!renderer.isValid()) return Fail("the document cannot be drawn");
  // The callback sees both sizes and decides alone. A picked width or height of zero or less is
  // refused before an image is allocated.
  const QSize size = pick(SVGSizes{renderer.viewBoxF().size(), renderer.defaultSize()});
  if (size.isEmpty()) return Fail("the document has no size");
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage has uninitialised pixels, and render touches only what the document covers.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  renderer.render(&painter);
  painter.end();
  return image;
}

}  // namespace tarvo::imageutil
