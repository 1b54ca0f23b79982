/*
 * Paints a cursor shape chosen by name into a transparent image and returns it with its hot spot.
 * The helpers build closed outlines or take line lists, and they paint white before black so that
 * a rim remains around the shape. StandardCursorImage picks the branch, starts with the hot spot
 * at the centre and replaces it for shapes that point with a tip.
 */
#include "engine/core/standard_cursor_images.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cmath>

namespace {

// 32 / 2 - 1 = 15: an even size has no middle pixel, so this is the upper left of the four central
// ones.
constexpr int kCentre = kStandardCursorSize / 2 - 1;

QImage blankImage() {
  QImage image(kStandardCursorSize, kStandardCursorSize, QImage::Format_ARGB32);
  // A new QImage has undefined pixels, so it must be filled before anything is drawn.
  image.fill(Qt::transparent);
  return image;
}

// Black shape with a white rim, as the usual cursor themes draw them.
void drawShape(QPainter& p, const QPainterPath& path, qreal rim = 1.5) {
  p.setRenderHint(QPainter::Antialiasing, false);
  // The pen is centred on the outline, so a rim of 1.5 needs a pen 3 wide; the inner half
  // disappears under the black fill.
  p.setPen(QPen(Qt::white, rim * 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  p.setBrush(Qt::white);
  p.drawPath(path);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  p.drawPath(path);
}

void drawLines(QPainter& p, const QList<QLineF>& lines, qreal width = 2) {
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(QPen(Qt::white, width + 2, Qt::SolidLine, Qt::SquareCap));
  // All white strokes come before the first black one; otherwise the rim of a later line would cut
  // through an earlier line where they cross.
  for (const QLineF& l : lines) p.drawLine(l);
  p.setPen(QPen(Qt::black, width, Qt::SolidLine, Qt::SquareCap));
  for (const QLineF& l : lines) p.drawLine(l);
}

QPainterPath arrowPath(qreal scale = 1.0) {
  QPolygonF arrow;
  for (const QPointF& pt : {QPointF(1, 1), QPointF(1, 18), QPointF(5, 14), QPointF(8, 21), QPointF(11, 20),
                            QPointF(8, 13), QPointF(13, 13)})
    arrow << pt * scale;
  QPainterPath path;
  path.addPolygon(arrow);
  path.closeSubpath();
  return path;
}

// A two-headed arrow through the centre along the angle (degrees).
QPainterPath doubleArrow(qreal angle) {
  QPolygonF shape{{-12, 0}, {-7, -5}, {-7, -2}, {7, -2}, {7, -5}, {12, 0}, {7, 5}, {7, 2}, {-7, 2}, {-7, 5}};
  QTransform t;
  // The transform applies to points in reverse order: they are rotated about the origin first and
  // moved to the centre afterwards. At 90 degrees the tip (12, 0) becomes (0, 12) and lands at
  // (15.5, 27.5).
  t.translate(kCentre + 0.5, kCentre + 0.5);
  t.rotate(angle);
  QPainterPath path;
  path.addPolygon(t.map(shape));
  path.closeSubpath();
  return path;
}

// The waist is 2 pixels wide at half height: for (8, 4, 15, 23) it runs from x 14.5 to 16.5 at y
// 15.5.
QPainterPath hourglass(qreal x, qreal y, qreal w, qreal h) {
  QPolygonF glass{{x, y}, {x + w, y}, {x + w / 2 + 1, y + h / 2}, {x + w, y + h}, {x, y + h}, {x + w / 2 - 1, y + h / 2}};
  QPainterPath path;
  path.addPolygon(glass);
  path.closeSubpath();
  return path;
}

}  // namespace

TCursorIconInfo StandardCursorImage(const QString& name) {
  TCursorIconInfo info;
  QImage image = blankImage();
  QPainter p(&image);
  QPoint hot(kCentre, kCentre);
  if (name == QLatin1String("OCR_NORMAL")) {
    drawShape(p, arrowPath());
    hot = QPoint(1, 1);
  } else if (name == QLatin1String("OCR_IBEAM")) {
    drawLines(p, {QLineF(kCentre, 6, kCentre, 25), QLineF(kCentre - 4, 5, kCentre + 4, 5),
                  QLineF(kCentre - 4, 26, kCentre + 4, 26)});
  } else if (name == QLatin1String("OCR_WAIT")) {
    drawShape(p, hourglass(8, 4, 15, 23));
  } else if (name == QLatin1String("OCR_CROSS")) {
    drawLines(p, {QLineF(kCentre, 3, kCentre, 28), QLineF(3, kCentre, 28, kCentre)});
  } else if (name == QLatin1String("OCR_UP")) {
    QPainterPath path;
    path.addPolygon(QPolygonF{{kCentre + 0.5, 1}, {kCentre + 8.5, 10}, {kCentre + 2.5, 10}, {kCentre + 2.5, 28},
                              {kCentre - 1.5, 28}, {kCentre - 1.5, 10}, {kCentre - 7.5, 10}});
    path.closeSubpath();
    drawShape(p, path);
    hot = QPoint(kCentre, 1);
  } else if (name == QLatin1String("OCR_SIZENWSE")) {
    drawShape(p, doubleArrow(45));
  } else if (name == QLatin1String("OCR_SIZENESW")) {
    drawShape(p, doubleArrow(-45));
  } else if (name == QLatin1String("OCR_SIZEWE")) {
    drawShape(p, doubleArrow(0));
  } else if (name == QLatin1String("OCR_SIZENS")) {
    drawShape(p, doubleArrow(90));
  } else if (name == QLatin1String("OCR_SIZEALL")) {
    // The two arrows are merged into one outline; drawn one after the other, the second one's rim
    // would cross the first one's black.
    QPainterPath both = doubleArrow(0).united(doubleArrow(90));
    drawShape(p, both);
  } else if (name == QLatin1String("OCR_NO")) {
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, 6));
    p.drawEllipse(QPointF(kCentre + 0.5, kCentre + 0.5), 10, 10);
    p.drawLine(QLineF(kCentre - 6, kCentre - 6, kCentre + 7, kCentre + 7));
    p.setPen(QPen(Qt::black, 3));
    p.drawEllipse(QPointF(kCentre + 0.5, kCentre + 0.5), 10, 10);
    p.drawLine(QLineF(kCentre - 6, kCentre - 6, kCentre + 7, kCentre + 7));
  } else if (name == QLatin1String("OCR_HAND")) {
    QPainterPath hand;
    hand.addRoundedRect(QRectF(10, 2, 5, 16), 2, 2);      // the pointing finger
    hand.addRoundedRect(QRectF(8, 13, 16, 15), 4, 4);     // the palm with the folded fingers
    // Finger and palm overlap between y 13 and 18. The default odd-even rule would leave a hole
    // there, and simplified() removes the inner edges that would otherwise get a white rim.
    hand.setFillRule(Qt::WindingFill);
    drawShape(p, hand.simplified());
    hot = QPoint(12, 2);
  } else if (name == QLatin1String("OCR_APPSTARTING")) {
    drawShape(p, arrowPath());
    drawShape(p, hourglass(17, 16, 10, 14), 1);
    hot = QPoint(1, 1);
  } else {
    return info;
  }
  // Painting ends before the image is assigned, because copying a QImage that is still being
  // painted on forces a deep copy.
  p.end();
  info.hbmColor = image;
  info.xHotspot = hot.x();
  info.yHotspot = hot.y();
  return info;
}
