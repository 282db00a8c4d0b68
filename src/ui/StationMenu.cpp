/*
 * Wraps an existing list widget in a frameless pop-up and paints the panel, pointer and header
 * around it. panelRect() is the common base: the list's geometry, the outline, the header and the
 * window's position all follow from it. Each show asks again whether a compositor is running, and
 * the answer picks both the window mask and the way paintEvent() fills the shape.
 */
#include "ui/StationMenu.h"

#include <QPainter>
#include <QPainterPath>

#include "platform/DesktopWindow.h"
#include "ui/StationListBox.h"

namespace ui {

namespace {
const QString kHeader = QStringLiteral("Выберите ваш город");
const QColor kPanel(6, 22, 45);
constexpr int kOpacity = 175;
constexpr double kShadowIntensity = 0.9;
}  // namespace

StationMenu::StationMenu(StationListBox* list, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint), list_(list) {
  setAttribute(Qt::WA_TranslucentBackground);
  // 250 + 16 = 266 wide and 300 + 9 + 16 = 325 high, the margin counted on both sides.
  setFixedSize(kPanelWidth + 2 * kShadow, kPanelHeight + kPointer + 2 * kShadow);
  list_->setParent(this);
  const QRect panel = panelRect();
  list_->setGeometry(panel.left() + 5, panel.top() + kHeaderHeight, panel.width() - 10,
                     panel.height() - kHeaderHeight - kFooterHeight);
  // setParent() hides a widget, so the list has to be shown again.
  list_->show();
  setFocusProxy(list_);
  setAccessibleName(kHeader);
}

QRect StationMenu::panelRect() const { return QRect(kShadow, kShadow, kPanelWidth, kPanelHeight); }

QPainterPath StationMenu::outline() const {
  const QRectF panel = panelRect();
  QPainterPath path;
  path.addRoundedRect(panel, 6, 6);
  QPainterPath pointer;
  const double cx = panel.center().x() + 0.5;
  // The triangle starts one pixel inside the panel, so that united() joins the two into one
  // contour without a line between them.
  pointer.moveTo(cx - kPointer, panel.bottom() - 1);
  pointer.lineTo(cx, panel.bottom() + kPointer);
  pointer.lineTo(cx + kPointer, panel.bottom() - 1);
  pointer.closeSubpath();
  return path.united(pointer);
}

void StationMenu::popupAbove(const QPoint& anchorGlobal) {
  const QRect panel = panelRect();
  // In window coordinates the tip is (8 + 125, 307 + 9) = (133, 316); QRect::bottom() is 307 here,
  // not 308.
  const QPoint tip(panel.left() + panel.width() / 2, panel.bottom() + kPointer);
  move(anchorGlobal - tip);
  show();
  raise();
  activateWindow();
  list_->setFocus(Qt::PopupFocusReason);
}

void StationMenu::showEvent(QShowEvent* event) {
  translucent_ = platform::compositorActive();
  // Without a compositor the shadow and the see-through pixels would be black: cut the window to the
  // panel's own shape instead and paint it opaque.
  if (translucent_)
    clearMask();
  else
    setMask(QRegion(outline().toFillPolygon().toPolygon()));
  QWidget::showEvent(event);
}

void StationMenu::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPainterPath shape = outline();
  if (translucent_) {
    // Strokes from 16 down to 2 pixels wide lie over each other, so the shadow darkens toward the
    // edge. Alpha grows from 54 * 1 / 64, cut to 0, up to 54 * 8 / 64, cut to 6.
    for (int i = kShadow; i > 0; --i) {
      const int alpha = static_cast<int>(kShadowIntensity * 60.0 * (kShadow - i + 1) / (kShadow * kShadow));
      p.setPen(QPen(QColor(0, 0, 0, alpha), i * 2.0));
      p.setBrush(Qt::NoBrush);
      p.drawPath(shape.translated(0, 2));
    }
    // Source replaces the pixels instead of blending, which removes the shadow strokes inside the
    // shape and leaves exactly kOpacity there. The mode must go back before the border and the
    // text are drawn, as they have to blend.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillPath(shape, QColor(kPanel.red(), kPanel.green(), kPanel.blue(), kOpacity));
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  } else {
    p.fillPath(shape, kPanel);
  }
  p.setPen(QPen(QColor(98, 162, 228, 140), 1.0));
  p.setBrush(Qt::NoBrush);
  p.drawPath(shape);

  QFont header(QStringLiteral("Tahoma"));
  header.setPixelSize(16);
  header.setBold(true);
  p.setFont(header);
  p.setPen(Qt::white);
  const QRect panel = panelRect();
  p.drawText(QRect(panel.left(), panel.top(), panel.width(), kHeaderHeight), Qt::AlignCenter, kHeader);
}

}  // namespace ui
