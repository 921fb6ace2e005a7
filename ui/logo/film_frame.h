#pragma once

// The film frame with a play mark that stands for Quellivo in its logo and its icon,
// drawn in a 46 x 38 box at the painter's origin (callers translate and scale).
#include <QColor>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

inline void DrawFilmFrame(QPainter& painter, bool withHoles) {
  const QRectF frame(0, 0, 46, 38);
  QLinearGradient frameFill(frame.topLeft(), frame.bottomRight());
  frameFill.setColorAt(0, QColor(0x1f, 0x8e, 0xd6));
  frameFill.setColorAt(1, QColor(0x12, 0x4a, 0x9c));
  painter.setPen(QPen(QColor(0x0d, 0x35, 0x70), 1.2));
  painter.setBrush(frameFill);
  painter.drawRoundedRect(frame, 7, 7);
  painter.setPen(Qt::NoPen);
  if (withHoles) {
    painter.setBrush(QColor(255, 255, 255, 150));
    for (int hole = 0; hole < 5; ++hole) {
      const qreal x = frame.left() + 6 + hole * 8;
      painter.drawRoundedRect(QRectF(x, frame.top() + 3, 4, 3), 1, 1);
      painter.drawRoundedRect(QRectF(x, frame.bottom() - 6, 4, 3), 1, 1);
    }
  }
  QPainterPath play;
  play.moveTo(frame.left() + 18, frame.top() + 11);
  play.lineTo(frame.left() + 33, frame.center().y());
  play.lineTo(frame.left() + 18, frame.bottom() - 11);
  play.closeSubpath();
  painter.setBrush(QColor(0xff, 0xc8, 0x3a));
  painter.drawPath(play);
}
