/*
 * Renders the SVG resources into icons and pixmaps. Each icon getter builds its array on first
 * call in a function-local static, so every later call returns the same icon object. The
 * enumeration value picks the entry by position, so the resource order in each array follows the
 * enumeration's order.
 */
#include "gui/Pictures.h"

#include <QPainter>
#include <QString>
#include <QSvgRenderer>
#include <array>

namespace pictures {

namespace {

// Drawn at the sizes of panels, menus and title bars, so that no size is scaled from another.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64};

QPixmap Render(const QString& resource, const QSize& size) {
    QSvgRenderer renderer(resource);
    QPixmap pixmap(size);
    // A new pixmap's content is undefined, hence the transparent fill; the renderer then scales
    // the whole SVG onto the pixmap's size.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    return pixmap;
}

QIcon IconFrom(const QString& resource) {
    QIcon icon;
    for (const int size : kIconSizes) icon.addPixmap(Render(resource, QSize(size, size)));
    return icon;
}

}  // namespace

const QIcon& Tray(TTrayPicture picture) {
    static const std::array<QIcon, 4> icons = {
        IconFrom(":/pictures/tray-not-watching.svg"), IconFrom(":/pictures/tray-watching.svg"),
        IconFrom(":/pictures/tray-sending.svg"), IconFrom(":/pictures/tray-sending-failed.svg")};
    // at throws for a value past the last of the four entries instead of reading beyond the array.
    return icons.at(static_cast<std::size_t>(picture));
}

const QIcon& Status(TStatusPicture picture) {
    static const std::array<QIcon, 3> icons = {IconFrom(":/pictures/status-not-watching.svg"),
                                               IconFrom(":/pictures/status-plain-ftp.svg"),
                                               IconFrom(":/pictures/status-secured.svg")};
    return icons.at(static_cast<std::size_t>(picture));
}

const QIcon& Application() { return Tray(tpWatching); }

QPixmap Splash(const QSize& size, qreal devicePixelRatio) {
    // Drawn in device pixels and then marked with the ratio: a 400 by 300 splash at ratio 2
    // renders 800 by 600 and is laid out at 400 by 300.
    QPixmap pixmap = Render(":/pictures/splash.svg", size * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

}  // namespace pictures
