#pragma once

#include <QLabel>

namespace ui {

// A white skin label without a background of its own. Texts are plain: station names and song
// titles come from servers, so "&" is shown as it is and markup is never interpreted.
class Label : public QLabel {
  Q_OBJECT

 public:
  Label(QWidget* parent, const QRect& geometry, int pixelSize, bool bold, Qt::Alignment alignment);

  // A label that fits its width to its text keeps its left edge and height. Measuring the text loads
  // the font database, so a label that is not on screen is fitted when it is shown: building the
  // window, and the start of the first station, do not wait for the fonts.
  void setFitWidth(bool fit) { fitWidth_ = fit; }
  void setText(const QString& text);
  // How assistive technology reads the label: `form` with "%1" standing for the text (for a bare
  // number, what it counts). An empty text reads as nothing.
  void setSpokenForm(const QString& form) { spokenForm_ = form; }
  QString spokenText() const;

 protected:
  bool event(QEvent* event) override;

 private:
  void fitToText();

  bool fitWidth_ = false;
  bool fitPending_ = false;
  QString spokenForm_;
};

}  // namespace ui
