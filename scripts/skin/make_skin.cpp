// Draws the player's skin pictures and the demo network's advertising pictures.
// Every picture is vector code drawn in its 1x coordinates, rendered at 1x and 2x from the same code.
//
//   make_skin SKIN_DIR PICTURES_DIR [PREVIEW_DIR]
//
// Run with QT_QPA_PLATFORM=offscreen (text needs a QGuiApplication, not a display).
// Not part of the program's build: scripts/make-skin.sh compiles and runs it.

#include <QtGui/QFont>
#include <QtGui/QFontMetricsF>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QRadialGradient>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

// The window's palette: navy ground, blue accents; labels on top are white.
const QColor kNavyDeep(4, 10, 27);
const QColor kNavy(6, 14, 37);
const QColor kNavyLight(6, 22, 45);
const QColor kAccent(0, 72, 187);
const QColor kAccentLight(98, 162, 228);

// Works on a copy, so the palette constants stay as they are. The alpha is replaced, not
// multiplied: a colour that was already translucent loses its old value.
QColor withAlpha(QColor c, int alpha) {
  c.setAlpha(alpha);
  return c;
}

using Painter = std::function<void(QPainter&)>;

// The scale enlarges both the image and the painter's coordinates, so drawing code never needs to
// know it: a 32 x 32 button at scale 2 is a 64 x 64 image, and its centre (16, 16) lands on pixel
// (32, 32).
QImage render(int w, int h, int scale, const Painter& draw) {
  QImage img(w * scale, h * scale, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels; without this the parts left undrawn, such as rounded
  // corners, would show garbage.
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
  p.scale(scale, scale);
  draw(p);
  // The painter has to let go of the image before the image is handed out.
  p.end();
  return img;
}

bool save(const QImage& img, const QString& path) {
  // PNG with straight alpha, as every PNG reader expects.
  if (!img.convertToFormat(QImage::Format_ARGB32).save(path, "PNG")) {
    std::fprintf(stderr, "make_skin: cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

bool saveBoth(const QString& dir, const QString& name, int w, int h, const Painter& draw) {
  return save(render(w, h, 1, draw), dir + "/" + name + ".png") &&
         save(render(w, h, 2, draw), dir + "/" + name + "@2x.png");
}

QFont font(double pixels, int weight = QFont::Normal) {
  // Point sizes, because pixel sizes must be whole; images are 96 dpi, so 1 px = 0.75 pt.
  QFont f("DejaVu Sans");
  // 20 px becomes 15 pt. Fractions are kept, which the advertising pictures need: 0.42 of a height
  // of 35 is 14.7 px.
  f.setPointSizeF(pixels * 72.0 / 96.0);
  f.setWeight(static_cast<QFont::Weight>(weight));
  // Hinting would fit glyphs to the pixel grid differently at 1x and 2x; without it, text keeps
  // the same proportions at both scales.
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}

// A hairline that fades out at both ends.
void fadingLine(QPainter& p, double x1, double x2, double y, QColor c) {
  // The gradient is in the same coordinates as the line, so its ends must match the line's. From 8
  // to 292, the colour is full between 64.8 and 235.2.
  QLinearGradient g(x1, y, x2, y);
  g.setColorAt(0, withAlpha(c, 0));
  g.setColorAt(0.2, c);
  g.setColorAt(0.8, c);
  g.setColorAt(1, withAlpha(c, 0));
  p.setPen(QPen(QBrush(g), 1));
  p.drawLine(QPointF(x1, y), QPointF(x2, y));
}

// --- the window ------------------------------------------------------------------------------------

void drawDial(QPainter& p) {
  // Central visual: a tuning dial with a frequency scale, a soft spectrum and the needle.
  const QRectF panel(12, 88, 276, 132);
  QPainterPath shape;
  shape.addRoundedRect(panel, 9, 9);

  QLinearGradient glass(0, panel.top(), 0, panel.bottom());
  glass.setColorAt(0, QColor(9, 27, 58));
  glass.setColorAt(0.55, QColor(5, 15, 36));
  glass.setColorAt(1, QColor(3, 9, 24));
  p.fillPath(shape, glass);

  // Everything up to the matching restore is cut to the rounded panel. This clip replaces the one
  // drawBackground has set, and the restore brings that one back.
  p.save();
  p.setClipPath(shape);

  // Glow behind the needle.
  const double needleX = 183;
  // With radius 95 the glow spans x 88 to 278, inside the panel's 12 to 288, so it fades out
  // before the side edges.
  QRadialGradient glow(needleX, 150, 95);
  glow.setColorAt(0, withAlpha(kAccent, 95));
  glow.setColorAt(0.5, withAlpha(kAccent, 28));
  glow.setColorAt(1, withAlpha(kAccent, 0));
  p.fillRect(panel, glow);

  // Spectrum bars: a smooth envelope, brighter near the needle.
  const double baseY = 176;
  const int bars = 43;
  // Leaves 14 units free at each side: 248 / 43 gives about 5.77 per bar, of which 2.2 is the gap.
  const double step = (panel.width() - 28) / bars;
  for (int i = 0; i < bars; ++i) {
    const double x = panel.left() + 14 + i * step;
    // Dividing by bars - 1 makes the last bar exactly 1.
    const double t = static_cast<double>(i) / (bars - 1);
    // Starts at about 0.73 on the left, peaks at 1 left of the middle and falls to about 0.39 on
    // the right.
    const double env = 0.55 + 0.45 * std::sin(t * 3.1 + 0.4);
    // Two waves of unrelated periods look irregular, yet give the same bars on each run. Random
    // numbers would make the 1x and 2x pictures differ.
    const double ripple = 0.5 + 0.5 * std::sin(i * 1.7) * std::cos(i * 0.61);
    // A bell curve: 1 at the needle, about 0.37 at 55 units to either side.
    const double near = std::exp(-std::pow((x - needleX) / 55.0, 2));
    // The three factors stay between 0 and 1, so a bar is 8 to 66 units high. The tallest possible
    // top is y 110, still below the panel's top at 88.
    const double h = 8 + 58 * env * (0.35 + 0.65 * ripple) * (0.55 + 0.45 * near);
    QRectF bar(x + 1, baseY - h, step - 2.2, h);
    QLinearGradient g(0, bar.top(), 0, bar.bottom());
    g.setColorAt(0, withAlpha(kAccentLight, static_cast<int>(120 + 100 * near)));
    g.setColorAt(1, withAlpha(kAccent, 40));
    QPainterPath r;
    r.addRoundedRect(bar, 1.2, 1.2);
    p.fillPath(r, g);
  }
  // Their faint reflection under the baseline.
  for (int i = 0; i < bars; ++i) {
    // Must use the same x and width as the bars above, or the reflections slip out from under
    // them.
    const double x = panel.left() + 14 + i * step;
    QLinearGradient g(0, baseY + 2, 0, baseY + 12);
    g.setColorAt(0, withAlpha(kAccentLight, 34));
    g.setColorAt(1, withAlpha(kAccentLight, 0));
    p.fillRect(QRectF(x + 1, baseY + 2, step - 2.2, 10), g);
  }

  // Frequency scale: minor ticks every unit, major every five, along the bottom.
  const double scaleY = 200;
  fadingLine(p, panel.left() + 8, panel.right() - 8, scaleY, withAlpha(kAccentLight, 120));
  for (int i = 0; i <= 50; ++i) {
    // 51 ticks, 4.8 units apart, from x 30 to x 270; every fifth is a major one, which makes 11.
    const double x = panel.left() + 18 + i * (panel.width() - 36) / 50.0;
    const bool major = i % 5 == 0;
    p.setPen(QPen(withAlpha(Qt::white, major ? 150 : 70), major ? 1.2 : 0.8));
    // Both kinds end on the scale line and rise from it, since y grows downwards.
    p.drawLine(QPointF(x, scaleY - (major ? 8 : 4)), QPointF(x, scaleY));
    if (major) {
      // Without this the dot would also be outlined with the tick's pen. The next tick sets its
      // own pen again.
      p.setPen(Qt::NoPen);
      p.setBrush(withAlpha(kAccentLight, 110));
      p.drawEllipse(QPointF(x, scaleY + 6), 1.1, 1.1);
    }
  }

  // Needle with a soft halo.
  for (int w = 7; w >= 1; w -= 2) {
    // Widths 7, 5, 3 and 1 get alpha 22, 46, 70 and 94. The strokes lie on top of each other, so
    // the halo grows brighter towards the middle.
    p.setPen(QPen(withAlpha(kAccentLight, 22 + (7 - w) * 12), w, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(needleX, panel.top() + 14), QPointF(needleX, scaleY + 8));
  }
  p.setPen(QPen(QColor(225, 240, 255), 1.2, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(needleX, panel.top() + 14), QPointF(needleX, scaleY + 8));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(needleX, panel.top() + 14), 2.2, 2.2);

  // Glass sheen over the upper third.
  QLinearGradient sheen(0, panel.top(), 0, panel.top() + 46);
  sheen.setColorAt(0, withAlpha(Qt::white, 22));
  sheen.setColorAt(1, withAlpha(Qt::white, 0));
  // Painted last inside the clip, so that it lies over the bars and the needle like a reflection
  // on glass.
  p.fillRect(QRectF(panel.left(), panel.top(), panel.width(), 46), sheen);
  p.restore();

  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(withAlpha(kAccentLight, 60), 1));
  // Insetting by half a unit puts a 1-unit stroke exactly on one row of pixels at 1x; on the edge
  // itself it would blur over two and lose its outer half.
  p.drawRoundedRect(panel.adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
  p.setPen(QPen(withAlpha(Qt::black, 90), 1));
  p.drawRoundedRect(panel.adjusted(1.5, 1.5, -1.5, -1.5), 8, 8);
}

void drawBackground(QPainter& p) {
  // The same size is given in main for the saved background and for the preview; all three must
  // agree.
  const QRectF win(0, 0, 300, 391);
  QPainterPath shape;
  shape.addRoundedRect(win, 12, 12);

  QLinearGradient ground(0, 0, 0, 391);
  ground.setColorAt(0, QColor(12, 31, 64));
  ground.setColorAt(0.25, kNavyLight);
  ground.setColorAt(0.7, kNavy);
  ground.setColorAt(1, kNavyDeep);
  p.fillPath(shape, ground);

  p.save();
  // The light below fills the whole rectangle; without the clip it would colour the corners, which
  // have to stay transparent.
  p.setClipPath(shape);
  // A soft blue light from the top right, behind the city block.
  QRadialGradient light(250, 20, 190);
  light.setColorAt(0, withAlpha(kAccent, 70));
  light.setColorAt(1, withAlpha(kAccent, 0));
  p.fillRect(win, light);

  // Header: network name and window buttons above a fading accent line.
  fadingLine(p, 8, 292, 35.5, withAlpha(kAccentLight, 110));
  // A dark line directly under the light one makes the edge look engraved.
  fadingLine(p, 8, 292, 36.5, withAlpha(Qt::black, 70));

  // Current city and frequency, with the selection arrow's round seat at its left.
  const QRectF city(166, 44, 126, 35);
  QLinearGradient cityFill(0, city.top(), 0, city.bottom());
  cityFill.setColorAt(0, withAlpha(kAccent, 120));
  cityFill.setColorAt(1, withAlpha(kAccent, 55));
  QPainterPath cityShape;
  cityShape.addRoundedRect(city, 8, 8);
  p.fillPath(cityShape, cityFill);
  p.setPen(QPen(withAlpha(kAccentLight, 120), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(city.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  // The centre of the 13 x 7 arrow picture as drawPreview places it: 141 + 6.5 and 52 + 3.5. Move
  // both together.
  const QPointF seat(147.5, 55.5);
  p.setPen(QPen(withAlpha(kAccentLight, 110), 1));
  p.setBrush(withAlpha(kAccent, 90));
  p.drawEllipse(seat, 11, 11);

  drawDial(p);

  // Song and description over a calm band.
  const QRectF band(0, 224, 300, 74);
  QLinearGradient bandFill(0, band.top(), 0, band.bottom());
  bandFill.setColorAt(0, withAlpha(QColor(10, 30, 62), 200));
  bandFill.setColorAt(1, withAlpha(QColor(6, 20, 44), 200));
  p.fillRect(band, bandFill);
  fadingLine(p, 0, 300, band.top() + 0.5, withAlpha(kAccentLight, 70));
  fadingLine(p, 40, 260, 268.5, withAlpha(kAccentLight, 40));
  fadingLine(p, 0, 300, band.bottom() - 0.5, withAlpha(Qt::black, 90));

  // Control strip under the play button and the volume slider.
  const QRectF strip(8, 300, 284, 40);
  QLinearGradient stripFill(0, strip.top(), 0, strip.bottom());
  stripFill.setColorAt(0, QColor(2, 7, 20));
  stripFill.setColorAt(1, QColor(4, 11, 29));
  QPainterPath stripShape;
  stripShape.addRoundedRect(strip, 8, 8);
  // The strip covers y 300 to 340, so the 32-unit play button placed at y 304 has 4 units free
  // above and below.
  p.fillPath(stripShape, stripFill);
  p.setPen(QPen(withAlpha(kAccentLight, 45), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(strip.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  fadingLine(p, 20, 280, strip.bottom() + 0.5, withAlpha(Qt::white, 18));

  // The two advertising picture frames.
  for (double x : {8.0, 160.0}) {
    // One unit larger on each side than the 132 x 35 picture place, which starts at (x, 346), so
    // the frame stays visible around a picture that fills it.
    const QRectF frame(x - 1, 345, 134, 37);
    p.setPen(QPen(withAlpha(kAccentLight, 50), 1));
    p.setBrush(withAlpha(Qt::white, 8));
    p.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
  }
  p.restore();

  // Soft inner border: a light rim inside a dark edge.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(withAlpha(QColor(0, 0, 0), 160), 1));
  p.drawRoundedRect(win.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  QLinearGradient rim(0, 0, 0, 391);
  rim.setColorAt(0, withAlpha(kAccentLight, 110));
  rim.setColorAt(0.5, withAlpha(kAccentLight, 35));
  rim.setColorAt(1, withAlpha(kAccentLight, 60));
  p.setPen(QPen(QBrush(rim), 1));
  // One unit further in than the dark edge, with a radius one smaller, so the two curves stay
  // parallel in the corners.
  p.drawRoundedRect(win.adjusted(1.5, 1.5, -1.5, -1.5), 11, 11);
}

// Draws the shared disc on a 32 x 32 picture and calls `glyph` last, with a white brush and no
// pen. A glyph that wants an outline must set its own pen.
void drawRoundButton(QPainter& p, const std::function<void(QPainter&)>& glyph) {
  const QPointF c(16, 16);
  QRadialGradient halo(c, 16);
  // Full strength up to 0.8 of the radius, which is 12.8 units. The disc drawn over it has radius
  // 14, so only the fading ring outside it remains visible.
  halo.setColorAt(0.8, withAlpha(kAccentLight, 70));
  halo.setColorAt(1, withAlpha(kAccentLight, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(halo);
  p.drawEllipse(c, 16, 16);
  // From 2 to 30 is the disc's own height, 16 minus and plus 14.
  QLinearGradient fill(0, 2, 0, 30);
  fill.setColorAt(0, QColor(58, 132, 222));
  fill.setColorAt(1, kAccent);
  p.setBrush(fill);
  p.setPen(QPen(withAlpha(QColor(190, 220, 250), 200), 1));
  p.drawEllipse(c, 14, 14);
  // Top highlight.
  QLinearGradient shine(0, 3, 0, 16);
  shine.setColorAt(0, withAlpha(Qt::white, 70));
  shine.setColorAt(1, withAlpha(Qt::white, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(shine);
  p.drawEllipse(QRectF(6, 3, 20, 13));
  p.setBrush(Qt::white);
  glyph(p);
}

void drawPlay(QPainter& p) {
  drawRoundButton(p, [](QPainter& q) {
    QPainterPath t;
    // Set right of centre on purpose of balance: the three corners average x 16.1, close to the
    // disc's centre at 16, while the middle of its width is at 17.9.
    t.moveTo(12.6, 9.5);
    t.lineTo(23.2, 16);
    t.lineTo(12.6, 22.5);
    t.closeSubpath();
    // The round joins soften the corners and add 0.8 units all round; the fill is the white brush
    // left by drawRoundButton.
    q.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    q.drawPath(t);
  });
}

void drawPause(QPainter& p) {
  drawRoundButton(p, [](QPainter& q) {
    // The two bars mirror each other about x 16: they cover 10.8 to 14.6 and 17.4 to 21.2.
    q.drawRoundedRect(QRectF(10.8, 9.5, 3.8, 13), 1.2, 1.2);
    q.drawRoundedRect(QRectF(17.4, 9.5, 3.8, 13), 1.2, 1.2);
  });
}

// For 21 x 21 pictures. Unlike drawRoundButton it hands `glyph` a white pen, so its glyphs are
// made of lines.
void drawSmallButton(QPainter& p, const std::function<void(QPainter&)>& glyph) {
  p.setPen(QPen(withAlpha(kAccentLight, 130), 1));
  p.setBrush(withAlpha(Qt::white, 22));
  // With half the pen's width the ring reaches 10 units from the centre at 10.5, which leaves half
  // a unit to the picture's edge.
  p.drawEllipse(QPointF(10.5, 10.5), 9.5, 9.5);
  p.setPen(QPen(Qt::white, 1.7, Qt::SolidLine, Qt::RoundCap));
  glyph(p);
}

void drawClose(QPainter& p) {
  drawSmallButton(p, [](QPainter& q) {
    // Both strokes run 3.2 units either way from the centre at 10.5, so the cross sits in the
    // middle of the ring.
    q.drawLine(QPointF(7.3, 7.3), QPointF(13.7, 13.7));
    q.drawLine(QPointF(13.7, 7.3), QPointF(7.3, 13.7));
  });
}

void drawHide(QPainter& p) {
  drawSmallButton(p, [](QPainter& q) { q.drawLine(QPointF(6.8, 10.5), QPointF(14.2, 10.5)); });
}

void drawListeners(QPainter& p) {
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(205, 226, 250));
  // The head ends at y 5.5 and the shoulders begin at 6; the half unit between them keeps the two
  // shapes apart at this small size.
  p.drawEllipse(QPointF(5.5, 3.1), 2.4, 2.4);
  QPainterPath body;
  body.moveTo(0.8, 11);
  body.cubicTo(0.8, 7.2, 2.9, 6, 5.5, 6);
  body.cubicTo(8.1, 6, 10.2, 7.2, 10.2, 11);
  body.closeSubpath();
  p.drawPath(body);
}

void drawArrow(QPainter& p) {
  QPainterPath a;
  a.moveTo(1.3, 1.2);
  a.lineTo(11.7, 1.2);
  a.lineTo(6.5, 6.1);
  a.closeSubpath();
  // The outline adds 0.55 units on each side, so the corners are kept that far inside the 13 x 7
  // picture: the tip at 6.1 ends at 6.65.
  p.setPen(QPen(Qt::white, 1.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::white);
  p.drawPath(a);
}

// App and tray icon, drawn on a 32-unit square and scaled: a navy tile with a broadcast mark.
void drawIcon(QPainter& p, double size) {
  // Multiplies the scale render has already set: the tray icon gets 0.5 at 1x and 0.5 x 2 = 1 at
  // 2x. The scale is not undone, so anything drawn afterwards would be in 32-unit coordinates.
  p.scale(size / 32.0, size / 32.0);
  const QRectF tile(1, 1, 30, 30);
  QLinearGradient g(0, 1, 0, 31);
  g.setColorAt(0, QColor(14, 46, 104));
  g.setColorAt(1, kNavy);
  QPainterPath shape;
  shape.addRoundedRect(tile, 7, 7);
  p.fillPath(shape, g);
  p.setPen(QPen(withAlpha(kAccentLight, 200), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), 6.5, 6.5);

  const QPointF c(16, 16);
  p.setPen(QPen(QColor(150, 200, 245), 2.2, Qt::SolidLine, Qt::RoundCap));
  for (double r : {6.0, 10.5}) {
    const QRectF box(c.x() - r, c.y() - r, 2 * r, 2 * r);
    // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. This one runs
    // from -50 to 50 degrees, the next from 130 to 230, leaving gaps of 80 degrees at the top and
    // bottom.
    p.drawArc(box, -50 * 16, 100 * 16);  // waves to the right
    p.drawArc(box, 130 * 16, 100 * 16);  // and to the left
  }
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(c, 3.1, 3.1);
}

// --- advertising pictures of the demo --------------------------------------------------------------

void drawPhone(QPainter& p, int w, int h, const QString& number, QColor ground) {
  QPainterPath shape;
  shape.addRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 6, 6);
  QLinearGradient g(0, 0, 0, h);
  // 125 means a quarter brighter than the given colour.
  g.setColorAt(0, ground.lighter(125));
  g.setColorAt(1, ground);
  p.fillPath(shape, g);
  // Handset mark.
  const double s = h / 35.0;
  p.save();
  // The handset is designed 20 units high for a picture 35 high. Moving before scaling keeps this
  // offset in picture units: at height 35 it is (6, 7.5), which centres the mark vertically.
  p.translate(6 * s, (h - 20 * s) / 2);
  p.scale(s, s);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  QPainterPath hs;
  hs.moveTo(3, 1);
  hs.cubicTo(1, 2, 0, 5, 2, 10);
  hs.cubicTo(4, 15, 8, 19, 13, 20);
  hs.cubicTo(16, 20, 17, 18, 17, 17);
  hs.lineTo(13.5, 13.5);
  hs.lineTo(11, 15);
  hs.cubicTo(8.5, 13.5, 6, 11, 5, 8);
  hs.lineTo(6.5, 5.5);
  hs.closeSubpath();
  p.drawPath(hs);
  // Returns to picture coordinates; the text below multiplies by s itself.
  p.restore();

  QFont f = font(h * 0.42, QFont::Bold);
  QFontMetricsF fm(f);
  double textW = fm.horizontalAdvance(number);
  // A little less than the text rectangle below: at 132 x 35 the room is 100 and the rectangle
  // 104, so a shrunk number still has some space at the sides.
  const double room = w - 28 * s - 4;
  if (textW > room) {
    // Width grows in step with size, so one correction is enough: a number 125 wide in a room of
    // 100 gets 80 % of its size. Shorter numbers are not enlarged.
    f.setPointSizeF(f.pointSizeF() * room / textW);
    // Metrics belong to the font they were made from and do not follow a later change of size.
    fm = QFontMetricsF(f);
    textW = fm.horizontalAdvance(number);
  }
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRectF(26 * s, 0, w - 26 * s - 2, h), Qt::AlignCenter, number);
}

void drawLogo(QPainter& p, int w, int h, const QString& name, QColor accent) {
  QPainterPath shape;
  shape.addRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 5, 5);
  p.fillPath(shape, QColor(250, 250, 252));
  p.setPen(QPen(withAlpha(accent, 160), 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(shape);
  // Emblem: two overlapping discs.
  const double r = h * 0.3;
  const QPointF c(h * 0.5, h * 0.5);
  p.setPen(Qt::NoPen);
  p.setBrush(accent);
  p.drawEllipse(c, r, r);
  // Slightly translucent, so the first disc shows through where the two overlap.
  p.setBrush(withAlpha(accent.lighter(160), 200));
  p.drawEllipse(c + QPointF(r * 0.7, 0), r * 0.75, r * 0.75);
  // Clears the emblem, whose right edge is at h / 2 + 1.45 r. At height 32, r is 9.6, the emblem
  // ends at about 29.9 and the text starts at about 35.4.
  const double left = h * 0.5 + r * 1.6 + 4;
  QFont f = font(h * 0.36, QFont::Bold);
  const double textW = QFontMetricsF(f).horizontalAdvance(name);
  // Shrinks only a name that is too long, leaving 4 units free at the right edge.
  if (textW > w - left - 4) f.setPointSizeF(f.pointSizeF() * (w - left - 4) / textW);
  p.setFont(f);
  p.setPen(accent.darker(130));
  p.drawText(QRectF(left, 0, w - left, h), Qt::AlignVCenter | Qt::AlignLeft, name);
}

// Puts the saved pictures together as the window would show them, with sample texts. It reads the
// files back, so they must have been written before. Only the 1x files are used: in the 2x preview
// they are enlarged, while the text and slider are drawn sharp.
void drawPreview(QPainter& p, const QString& skinDir, const QString& picturesDir) {
  auto img = [&](const char* name) { return QImage(skinDir + "/" + name + ".png"); };
  p.drawImage(0, 0, img("background"));
  p.drawImage(241, 8, img("hide"));
  p.drawImage(268, 8, img("close"));
  p.drawImage(8, 48, img("listeners"));
  p.drawImage(141, 52, img("arrow"));
  p.drawImage(32, 304, img("play"));
  p.setPen(Qt::white);
  p.setFont(font(20, QFont::Bold));
  p.drawText(QRectF(8, 4, 230, 25), Qt::AlignLeft | Qt::AlignVCenter, "Тавенское радио");
  p.setFont(font(19));
  p.drawText(QRectF(24, 41, 80, 23), Qt::AlignLeft | Qt::AlignVCenter, "17");
  p.setFont(font(13, QFont::Bold));
  p.drawText(QRectF(169, 46, 120, 16), Qt::AlignCenter, "Ульяновск");
  p.setFont(font(12));
  p.drawText(QRectF(169, 61, 120, 16), Qt::AlignCenter, "103.5 FM");
  p.setFont(font(16));
  p.drawText(QRectF(8, 229, 284, 33), Qt::AlignCenter, "Кино - Группа крови");
  p.setFont(font(13));
  p.drawText(QRectF(8, 276, 284, 18), Qt::AlignCenter, "Тавенское радио — Ульяновск");
  // Slider stand-in: track, fill to 80 %, thumb.
  const double x0 = 82, x1 = 277, y = 316, pos = x0 + (x1 - x0) * 0.8;
  p.setPen(Qt::NoPen);
  p.setBrush(kNavy);
  p.drawRoundedRect(QRectF(x0, y - 3, x1 - x0, 6), 3, 3);
  p.setBrush(kAccent);
  // Drawn over the track, from x 82 to 82 + 195 x 0.8 = 238, where the thumb is centred.
  p.drawRoundedRect(QRectF(x0, y - 3, pos - x0, 6), 3, 3);
  p.setPen(QPen(Qt::white, 1));
  for (int i = 0; i <= 5; ++i) {
    // Six marks, 39 units apart, from one end of the track to the other.
    const double x = x0 + (x1 - x0) * i / 5.0;
    p.drawLine(QPointF(x, 326), QPointF(x, 330));
  }
  p.setBrush(Qt::white);
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(pos, y), 7, 7);
  p.drawImage(QPointF(8, 346), QImage(picturesDir + "/phone-ulyanovsk.png"));
  // Centres the 120 x 32 logo in its 132 x 35 place, which puts it at (166, 347.5). The numbers
  // repeat the logo's size in main's table.
  p.drawImage(QPointF(160 + (132 - 120) / 2.0, 346 + 1.5), QImage(picturesDir + "/logo-ulyanovsk.png"));
}

}  // namespace

int main(int argc, char** argv) {
  // Qt removes the options it knows from argv here, so the count below sees only the directories.
  QGuiApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_skin SKIN_DIR PICTURES_DIR [PREVIEW_DIR]\n");
    return 2;
  }
  const QString skin = QString::fromLocal8Bit(argv[1]);
  const QString pictures = QString::fromLocal8Bit(argv[2]);

  // The first picture that cannot be saved stops the chain, and the program ends with 1. Each size
  // must match the coordinates its drawing function uses, as nothing is fitted to the picture.
  bool ok = saveBoth(skin, "background", 300, 391, drawBackground) &&
            saveBoth(skin, "play", 32, 32, drawPlay) && saveBoth(skin, "pause", 32, 32, drawPause) &&
            saveBoth(skin, "close", 21, 21, drawClose) && saveBoth(skin, "hide", 21, 21, drawHide) &&
            saveBoth(skin, "listeners", 11, 11, drawListeners) && saveBoth(skin, "arrow", 13, 7, drawArrow) &&
            saveBoth(skin, "tray", 16, 16, [](QPainter& p) { drawIcon(p, 16); });
  for (int size : {64, 256}) {
    // Testing `ok` first skips the drawing too once something has failed. The scale stays 1
    // because drawIcon does the enlarging: 256 is 8 times its 32-unit square.
    ok = ok && save(render(size, size, 1, [size](QPainter& p) { drawIcon(p, size); }),
                    skin + QString("/icon-%1.png").arg(size));
  }

  // One advertising picture. `phone` chooses the drawing function and with it the role of
  // `colour`: the ground behind a phone number, or the accent on a logo's light ground.
  struct Ad {
    const char* file;
    int w, h;
    bool phone;
    const char* text;
    QColor colour;
  };
  // One picture wider than its 132 x 35 place, to show how the window clips it.
  const Ad ads[] = {
      {"phone-ulyanovsk", 132, 35, true, "+7 (8422) 41-00-00", QColor(0, 72, 187)},
      {"logo-ulyanovsk", 120, 32, false, "Волга-Авто", QColor(0, 96, 160)},
      {"phone-samara", 124, 30, true, "+7 (846) 200-33-11", QColor(150, 30, 60)},
      {"logo-samara", 100, 35, false, "Самара-Строй", QColor(190, 90, 0)},
      {"phone-kazan", 132, 35, true, "+7 (843) 555-01-02", QColor(20, 110, 70)},
      {"logo-kazan-wide", 200, 50, false, "Казань-Мебель", QColor(110, 40, 150)},
  };
  for (const Ad& ad : ads) {
    const QString text = QString::fromUtf8(ad.text);
    // Captures by reference, which holds because render calls it before this round of the loop
    // ends.
    auto draw = [&](QPainter& p) {
      if (ad.phone)
        drawPhone(p, ad.w, ad.h, text, ad.colour);
      else
        drawLogo(p, ad.w, ad.h, text, ad.colour);
    };
    // Written at 1x only, under the plain name.
    ok = ok && save(render(ad.w, ad.h, 1, draw), pictures + "/" + ad.file + ".png");
  }

  // Needs every picture above on disk, since drawPreview loads them from there.
  if (ok && argc > 3) {
    const QString dir = QString::fromLocal8Bit(argv[3]);
    for (int scale : {1, 2})
      ok = ok && save(render(300, 391, scale, [&](QPainter& p) { drawPreview(p, skin, pictures); }),
                      dir + QString("/skin-preview-%1x.png").arg(scale));
  }
  // 0 when everything was written, 1 when a picture could not be saved; 2 is kept for wrong usage.
  return ok ? 0 : 1;
}
