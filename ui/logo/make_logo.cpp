// Draws Quellivo's 173 x 48 logo with a transparent background into the PNG file named
// on the command line. Run on the offscreen platform; the result is committed.
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "film_frame.h"

#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: quellivo_make_logo OUTPUT.png\n");
    return 2;
  }
  QImage image(173, 48, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);

  // A film frame with a play mark: what the program does, in one picture.
  painter.save();
  painter.translate(3, 5);
  DrawFilmFrame(painter, true);
  painter.restore();

  // The name, with a soft shadow so it reads on light and dark backgrounds alike.
  QFont nameFont(QStringLiteral("DejaVu Sans"));
  nameFont.setBold(true);
  nameFont.setPixelSize(24);
  nameFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
  painter.setFont(nameFont);
  const QRectF nameBox(55, 2, 118, 32);
  painter.setPen(QColor(0, 0, 0, 60));
  painter.drawText(nameBox.translated(1, 1), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Quellivo"));
  QLinearGradient nameFill(nameBox.topLeft(), nameBox.bottomLeft());
  nameFill.setColorAt(0, QColor(0x1f, 0x8e, 0xd6));
  nameFill.setColorAt(1, QColor(0x0d, 0x35, 0x70));
  painter.setPen(QPen(QBrush(nameFill), 1));
  painter.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Quellivo"));

  QFont tagFont(QStringLiteral("DejaVu Sans"));
  tagFont.setPixelSize(10);
  painter.setFont(tagFont);
  painter.setPen(QColor(0x55, 0x5f, 0x6b));
  painter.drawText(QRectF(56, 31, 117, 14), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("video converter"));
  painter.end();

  if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "quellivo_make_logo: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
