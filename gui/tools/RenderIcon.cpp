// Renders an SVG picture as a square PNG of the given size, the way the program draws its
// own icons (gui/Pictures.cpp): transparent background, antialiased. The installed icon
// theme gets its PNG sizes from the one SVG the program carries.
//
//   zelko_render_icon PICTURE.svg SIZE OUTPUT.png
#include <QImage>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: zelko_render_icon PICTURE.svg SIZE OUTPUT.png\n");
        return 2;
    }
    const int size = std::stoi(argv[2]);
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid() || size <= 0) {
        std::fprintf(stderr, "zelko_render_icon: cannot render %s at %s px\n", argv[1], argv[2]);
        return 1;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
    }
    if (!image.save(QString::fromLocal8Bit(argv[3]), "PNG")) {
        std::fprintf(stderr, "zelko_render_icon: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
