#include "row_icons.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

namespace varnel::gui {

namespace {

constexpr int kSide = 32;  // drawn large, scaled down by the view

void DrawClock(QPainter& p, QRectF r, QColor face, QColor rim) {
    p.setPen(QPen(rim, r.width() / 14));
    p.setBrush(face);
    p.drawEllipse(r);
    const QPointF c = r.center();
    const double rad = r.width() / 2;
    p.setPen(QPen(rim, r.width() / 12, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c, c + QPointF(0, -rad * 0.62));
    p.drawLine(c, c + QPointF(rad * 0.45, rad * 0.1));
}

QPixmap Blank() {
    QPixmap pm(kSide, kSide);
    pm.fill(Qt::transparent);
    return pm;
}

QPixmap PaintClock() {
    QPixmap pm = Blank();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    DrawClock(p, QRectF(3, 3, 26, 26), QColor(250, 250, 245), QColor(40, 70, 120));
    return pm;
}

// A plug: body, two prongs, and a cable leaving at the bottom.
void DrawPlug(QPainter& p, QPointF at, double angle, QColor body) {
    p.save();
    p.translate(at);
    p.rotate(angle);
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawRoundedRect(QRectF(-5, -4, 10, 9), 2, 2);
    p.setBrush(QColor(120, 120, 120));
    p.drawRect(QRectF(-3.5, -9, 2, 5));
    p.drawRect(QRectF(1.5, -9, 2, 5));
    p.setPen(QPen(body.darker(130), 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(0, 5), QPointF(0, 11));
    p.restore();
}

void DrawSocket(QPainter& p, QPointF at, double angle, QColor body) {
    p.save();
    p.translate(at);
    p.rotate(angle);
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawRoundedRect(QRectF(-5, -5, 10, 9), 2, 2);
    p.setBrush(QColor(40, 40, 40));
    p.drawRect(QRectF(-3.5, -5, 2, 3.5));
    p.drawRect(QRectF(1.5, -5, 2, 3.5));
    p.setPen(QPen(body.darker(130), 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(0, 4), QPointF(0, 10));
    p.restore();
}

QPixmap PaintDisconnect() {
    QPixmap pm = Blank();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Plug and socket apart, with a gap between them.
    DrawPlug(p, QPointF(10, 19), 135, QColor(150, 150, 150));
    DrawSocket(p, QPointF(22, 13), -45, QColor(150, 150, 150));
    p.setPen(QPen(QColor(200, 40, 40), 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(13, 6), QPointF(15, 10));
    p.drawLine(QPointF(17, 22), QPointF(19, 26));
    return pm;
}

QPixmap PaintConnect() {
    QPixmap pm = Blank();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Plug pushed into its socket.
    DrawPlug(p, QPointF(13, 18), 135, QColor(40, 150, 70));
    DrawSocket(p, QPointF(19, 13), -45, QColor(40, 150, 70));
    return pm;
}

QPixmap PaintOk() {
    QPixmap pm = Blank();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 150, 60));
    p.drawEllipse(QRectF(2, 2, 28, 28));
    QPainterPath tick;
    tick.moveTo(9, 16.5);
    tick.lineTo(14, 21.5);
    tick.lineTo(23.5, 10.5);
    p.setPen(QPen(Qt::white, 3.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
    return pm;
}

QPixmap PaintBad() {
    QPixmap pm = Blank();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 35, 35));
    p.drawEllipse(QRectF(2, 2, 28, 28));
    p.setPen(QPen(Qt::white, 3.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(10.5, 10.5), QPointF(21.5, 21.5));
    p.drawLine(QPointF(21.5, 10.5), QPointF(10.5, 21.5));
    return pm;
}

}  // namespace

QIcon RowIcon(const QString& key) {
    static QHash<QString, QIcon> cache;
    if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;
    QPixmap pm;
    if (key == QLatin1String("clock")) pm = PaintClock();
    else if (key == QLatin1String("disconnect")) pm = PaintDisconnect();
    else if (key == QLatin1String("connect")) pm = PaintConnect();
    else if (key == QLatin1String("ok")) pm = PaintOk();
    else if (key == QLatin1String("bad")) pm = PaintBad();
    else return QIcon();
    QIcon icon(pm);
    cache.insert(key, icon);
    return icon;
}

QPixmap LogoPixmap(int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    // A terminal: a rounded case with a screen showing a clock and a keypad.
    p.setPen(QPen(QColor(30, 55, 95), s / 40));
    p.setBrush(QColor(60, 95, 150));
    p.drawRoundedRect(QRectF(s * 0.14, s * 0.04, s * 0.72, s * 0.92), s * 0.08, s * 0.08);
    p.setBrush(QColor(215, 235, 250));
    p.drawRoundedRect(QRectF(s * 0.22, s * 0.11, s * 0.56, s * 0.38), s * 0.03, s * 0.03);
    DrawClock(p, QRectF(s * 0.36, s * 0.15, s * 0.28, s * 0.28), QColor(255, 255, 255), QColor(30, 55, 95));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(225, 230, 240));
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            p.drawRoundedRect(QRectF(s * (0.25 + c * 0.18), s * (0.56 + r * 0.12), s * 0.14, s * 0.08),
                              s * 0.02, s * 0.02);
    return pm;
}

}  // namespace varnel::gui
