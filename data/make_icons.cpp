// Draws Quellivo's application icon (the film frame with a play mark of the logo) as
// square PNGs, one per size a desktop asks for: make_icons OUTPUT_DIR writes
// OUTPUT_DIR/NxN/apps/quellivo.png. Run on the offscreen platform; the results are committed.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

static QImage DrawIcon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / 64.0, size / 64.0);

  const QRectF frame(3, 8, 58, 48);
  QLinearGradient fill(frame.topLeft(), frame.bottomRight());
  fill.setColorAt(0, QColor(0x1f, 0x8e, 0xd6));
  fill.setColorAt(1, QColor(0x12, 0x4a, 0x9c));
  painter.setPen(QPen(QColor(0x0d, 0x35, 0x70), 1.5));
  painter.setBrush(fill);
  painter.drawRoundedRect(frame, 9, 9);
  if (size >= 32) {  // sprocket holes only where they stay visible
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 150));
    for (int hole = 0; hole < 6; ++hole) {
      const qreal x = frame.left() + 6 + hole * 8.6;
      painter.drawRoundedRect(QRectF(x, frame.top() + 3.5, 5, 4), 1, 1);
      painter.drawRoundedRect(QRectF(x, frame.bottom() - 7.5, 5, 4), 1, 1);
    }
  }
  QPainterPath play;
  play.moveTo(frame.left() + 22, frame.top() + 13);
  play.lineTo(frame.left() + 41, frame.center().y());
  play.lineTo(frame.left() + 22, frame.bottom() - 13);
  play.closeSubpath();
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xff, 0xc8, 0x3a));
  painter.drawPath(play);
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
