#include "app/shell/icons.hpp"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QtGlobal>

// Q_INIT_RESOURCE names a function in the global namespace, after the resource file: the panel's
// own resource is "panel_symbols", so the tray's has a name of its own (two of one name in one
// program leave one of them unregistered).
static void registerIconResource() {
  Q_INIT_RESOURCE(tray_icons);
}

namespace perivane::app {

void registerIcons() {
  static const bool registered = (registerIconResource(), true);
  (void)registered;
}

QIcon badgedIcon(const char* shield, const char* badge) {
  registerIcons();
  QSvgRenderer base{QString(shield)};
  QSvgRenderer mark{QString(badge)};
  QIcon icon;
  for (const int size : {16, 22, 24, 32, 48, 64, 128}) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    base.render(&painter, QRectF(0, 0, size, size));
    // A little over half the picture, in the corner the shield's point leaves free.
    const qreal side = size * 0.56;
    mark.render(&painter, QRectF(size - side, size - side, side, side));
    painter.end();
    icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

}  // namespace perivane::app
