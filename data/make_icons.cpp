// Draws Quellivo's application icon (the film frame with a play mark of the logo) as
// square PNGs, one per size a desktop asks for: make_icons OUTPUT_DIR writes
// OUTPUT_DIR/NxN/apps/quellivo.png. Run on the offscreen platform; the results are committed.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "film_frame.h"

#include <cstdio>

static QImage DrawIcon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // The 46 x 38 frame centred in a 50 x 50 square; sprocket holes only where they stay visible.
  painter.scale(size / 50.0, size / 50.0);
  painter.translate(2, 6);
  DrawFilmFrame(painter, size >= 32);
  return image;
}

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icons OUTPUT_DIR\n");
    return 2;
  }
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const QString folder = QStringLiteral("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[1])).arg(size);
    if (!QDir().mkpath(folder) || !DrawIcon(size).save(folder + QStringLiteral("/quellivo.png"), "PNG")) {
      std::fprintf(stderr, "make_icons: cannot write the %dx%d icon\n", size, size);
      return 1;
    }
  }
  return 0;
}
