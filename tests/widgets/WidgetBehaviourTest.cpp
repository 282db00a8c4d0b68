/*
 * Drives the list box, slider, picture area and fitted label with synthetic mouse and key events
 * or direct calls, then checks signals, state and painted pixels. The two fixtures attach their
 * spies while being constructed, before SetUp runs, so whatever SetUp raises would be recorded
 * too. Expected values follow from the sizes, ranges and item counts set there, and have to change
 * along with them.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include "ui/Label.h"
#include "ui/PictureArea.h"
#include "ui/StationListBox.h"
#include "ui/TrackBar.h"

namespace {

// Takes the first argument of every recorded signal, in the order raised, so one comparison checks
// both the values and how many signals came.
std::vector<double> doubles(const QSignalSpy& spy) {
  std::vector<double> values;
  for (const auto& args : spy) values.push_back(args.at(0).toDouble());
  return values;
}

std::vector<int> ints(const QSignalSpy& spy) {
  std::vector<int> values;
  for (const auto& args : spy) values.push_back(args.at(0).toInt());
  return values;
}

class ListBox : public testing::Test {
 protected:
  void SetUp() override {
    // Four items fit in view out of twelve, which leaves room to scroll and sets the length of a
    // page for the key test.
    list.resize(240, 4 * ui::StationListBox::kItemHeight);
    for (int i = 0; i < 12; ++i)
      list.addItem(QStringLiteral("Город %1").arg(i), QStringLiteral("10%1 FM").arg(i));
    list.show();
  }
  QPoint itemCentre(int index) const { return list.itemRect(index).center(); }
  ui::StationListBox list;
  // Must stay declared after `list`: members are constructed in declaration order, and the spy
  // connects to the list at once.
  QSignalSpy selected{&list, &ui::StationListBox::itemSelected};
};

TEST_F(ListBox, ClickSelectsAlsoTheSelectedItemAndSmallJitterStillCounts) {
  QTest::mouseClick(&list, Qt::LeftButton, {}, itemCentre(1));
  QTest::mouseClick(&list, Qt::LeftButton, {}, itemCentre(1));
  QTest::mousePress(&list, Qt::LeftButton, {}, itemCentre(2));
  // Two pixels is the largest move that still counts as a click; the next test starts its drag
  // with three.
  QTest::mouseMove(&list, itemCentre(2) + QPoint(0, 2));
  QTest::mouseRelease(&list, Qt::LeftButton, {}, itemCentre(2) + QPoint(0, 2));
  EXPECT_EQ(ints(selected), (std::vector<int>{1, 1, 2}));
  EXPECT_EQ(list.selectedIndex(), 2);
}

TEST_F(ListBox, DragOfMoreThanTwoPixelsScrollsInsteadOfSelecting) {
  const QPoint start = itemCentre(3);
  QTest::mousePress(&list, Qt::LeftButton, {}, start);
  QTest::mouseMove(&list, start - QPoint(0, 3));
  QTest::mouseMove(&list, start - QPoint(0, 60));
  QTest::mouseRelease(&list, Qt::LeftButton, {}, start - QPoint(0, 60));
  EXPECT_TRUE(selected.isEmpty());
  // Near the top edge there is now item 1, since item 0 has scrolled out above it.
  EXPECT_EQ(list.indexAt(QPoint(10, 1)), 1) << "the list moved up by 60 pixels";
}

TEST_F(ListBox, NavigationKeysSelectAndRaiseEvenWithoutMoving) {
  // Setting the index from code raises nothing: `expected` holds entries for the keys alone.
  list.setSelectedIndex(0);
  // Each key starts from the index the one before it left: End gives 11, Down stays there but
  // still raises, PageUp goes 11 - 4 = 7, and PageDown from 0 gives 4.
  const std::pair<Qt::Key, int> keys[] = {{Qt::Key_Up, 0},      {Qt::Key_Down, 1},   {Qt::Key_End, 11},
                                          {Qt::Key_Down, 11},   {Qt::Key_PageUp, 7}, {Qt::Key_Home, 0},
                                          {Qt::Key_PageDown, 4}};  // a page is the four items in view
  std::vector<int> expected;
  for (auto [key, index] : keys) {
    QTest::keyClick(&list, key);
    expected.push_back(index);
  }
  QTest::keyClick(&list, Qt::Key_K);  // no type-to-search
  EXPECT_EQ(ints(selected), expected);
  EXPECT_EQ(list.selectedIndex(), 4);
}

class Slider : public testing::Test {
 protected:
  void SetUp() override {
    bar.resize(219, 32);
    bar.setRange(0, 100);
    bar.setStep(20);
    // The spies are already connected, so without the block this move to 80 would be the first
    // entry in `changed`.
    bar.blockSignals(true);
    bar.setPosition(80);
    bar.blockSignals(false);
    bar.show();
  }
  // Worked out anew from the current position at each call, so after a move it gives the thumb's
  // new place, not the one where the drag began.
  QPoint thumb() const { return QPoint(static_cast<int>(bar.xForPosition(bar.position())), 9); }
  ui::TrackBar bar;
  QSignalSpy changing{&bar, &ui::TrackBar::positionChanging};
  QSignalSpy changed{&bar, &ui::TrackBar::positionChanged};
};

TEST_F(Slider, DragRaisesChangingThenChangedOnRelease) {
  QTest::mousePress(&bar, Qt::LeftButton, {}, thumb());
  QTest::mouseMove(&bar, thumb() - QPoint(20, 0));
  // Measured from where the first move left the thumb, so the drag goes further left rather than
  // back towards the start.
  QTest::mouseMove(&bar, thumb() - QPoint(7, 0));
  EXPECT_EQ(changing.size(), 2);
  EXPECT_TRUE(changed.isEmpty());
  const double dragged = bar.position();
  EXPECT_LT(dragged, 80.0);
  EXPECT_NE(dragged, 60.0) << "not snapped to a tick";
  // Released where the thumb already is, so the final signal must repeat the last dragged
  // position.
  QTest::mouseRelease(&bar, Qt::LeftButton, {}, thumb());
  EXPECT_EQ(doubles(changed), std::vector<double>{dragged});
}

TEST_F(Slider, ClickBesideTheThumbMovesOneStep) {
  // x = 20 lies left of the thumb and x = 210 right of it, and the step is 20: 80 goes to 60, then
  // back to 80, then to 100. Such a click raises `changed` alone, without `changing`.
  QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(20, 9));
  QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(210, 9));
  QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(210, 9));
  EXPECT_EQ(doubles(changed), (std::vector<double>{60, 80, 100}));
  EXPECT_TRUE(changing.isEmpty());
}

TEST_F(Slider, KeysRaiseChangingOnPressAndChangedOnRelease) {
  // An arrow key moves by 1, from 80 to 81, and not by the step of 20 that a click beside the
  // thumb uses.
  QTest::keyPress(&bar, Qt::Key_Right);
  QTest::keyRelease(&bar, Qt::Key_Right);
  QTest::keyPress(&bar, Qt::Key_Home);
  QTest::keyRelease(&bar, Qt::Key_Home);
  QTest::keyPress(&bar, Qt::Key_End);
  QTest::keyRelease(&bar, Qt::Key_End);
  EXPECT_EQ(doubles(changing), (std::vector<double>{81, 0, 100}));
  EXPECT_EQ(doubles(changed), (std::vector<double>{81, 0, 100}));
}

TEST_F(Slider, ProgramTakesOnlyNewPositionsInRange) {
  EXPECT_FALSE(bar.setPosition(80));
  // A value out of range is refused here and the position stays, unlike one set through the
  // accessible value interface, which is clamped.
  EXPECT_FALSE(bar.setPosition(150));
  EXPECT_FALSE(bar.setPosition(-5));
  EXPECT_TRUE(bar.setPosition(57.9));
  EXPECT_EQ(doubles(changed), std::vector<double>{57.9});
  EXPECT_DOUBLE_EQ(bar.position(), 57.9);
}

// Width of the longest white run through the thumb's middle row (a tick mark may show beside it).
int thumbWidth(ui::TrackBar& bar) {
  const QImage image = bar.grab().toImage();
  const int y = 9;  // the track's centre line
  int run = 0, longest = 0;
  for (int x = 0; x < image.width(); ++x) {
    const QColor c = image.pixelColor(x, y);
    // A pixel counts when it is both nearly opaque and light; any other resets the run, so
    // separate light spots do not add up.
    run = c.alpha() > 200 && qGray(c.rgb()) > 200 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

TEST_F(Slider, ThumbIsPaintedAsWideAsItsClickableArea) {
  // Both ends are included because a thumb cut off by the widget's edge would measure narrower
  // there.
  for (double position : {0.0, 57.9, 80.0, 100.0}) {
    SCOPED_TRACE(position);
    bar.blockSignals(true);
    bar.setPosition(position);
    bar.blockSignals(false);
    EXPECT_EQ(thumbWidth(bar), ui::TrackBar::kThumbWidth);
  }
}

// The tick labels drawn at a screen's scale: no glyph may touch the slider's outer columns, or the
// end labels ("0%", "100%") are cut there.
TEST_F(Slider, EndLabelsStayWholeAtEveryScale) {
  for (const qreal ratio : {1.0, 1.25, 1.5, 2.0}) {
    SCOPED_TRACE(ratio);
    // The canvas is sized in device pixels: at 1.5 the height of 32 becomes 48. With the ratio set
    // on it, the widget still paints in its own 219 by 32 coordinates.
    QPixmap canvas(QSize(219, 32) * ratio);
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(Qt::transparent);
    bar.render(&canvas);
    const QImage image = canvas.toImage();
    // Rounded down, so a fractional scale starts the scan a little early: 19 * 1.25 = 23.75 gives
    // row 23.
    const int labelsTop = static_cast<int>(19 * ratio);
    for (const int x : {0, image.width() - 1}) {
      int inked = 0;
      for (int y = labelsTop; y < image.height(); ++y) inked += image.pixelColor(x, y).alpha() > 40;
      EXPECT_EQ(inked, 0) << "label pixels in device column " << x;
    }
  }
}

TEST(PictureAreaTest, WidePictureIsCentredAndCutOffEvenly) {
  ui::PictureArea area;
  area.resize(132, 35);
  QImage picture(200, 50, QImage::Format_ARGB32);
  picture.fill(Qt::red);
  for (int x = 0; x < 200; ++x) picture.setPixel(x, 7, qRgb(0, 255, 0));  // row 7 lands on the top edge
  area.setPicture(picture);
  // Half the difference in size: (132 - 200) / 2 = -34 across, and (35 - 50) / 2 = -7.5 down,
  // which drops its fraction. Rows 7 to 41 remain visible, so 7 are cut above and 8 below.
  EXPECT_EQ(area.pictureOffset(), QPoint(-34, -7));
  const QImage shown = area.grab().toImage();
  EXPECT_EQ(QColor(shown.pixel(0, 0)), QColor(0, 255, 0));
  EXPECT_EQ(QColor(shown.pixel(131, 34)), QColor(Qt::red));
}

// A label fitted to its text: the width follows every text, whether the window was on screen when the
// text came or is shown only later (then the fit waits for the showing).
TEST(FittedLabelTest, WidthFollowsTheLastTextOnScreenOrOnceShown) {
  struct Step {
    const char* name;
    bool windowShown;  // the window's state when the text is set
    QString text;
  };
  const Step steps[] = {
      {"set while the window is being built", false, QStringLiteral("Тавенское радио")},
      {"set on screen", true, QStringLiteral("Радио")},
      {"set in the tray, then shown", false, QStringLiteral("Очень длинное название сети")},
      {"emptied in the tray, then shown", false, QString()},
  };
  QWidget window;
  window.resize(300, 100);
  // Starts with width 0, so a width seen later comes from the fit; the left edge, top and height
  // must stay as given.
  ui::Label label(&window, {8, 4, 0, 25}, 20, true, Qt::AlignLeft | Qt::AlignVCenter);
  label.setFitWidth(true);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Has to come before setText, since the case under test is whether the window is visible when
    // the text arrives. The label is shared by all steps, so it must shrink as well as grow, down
    // to 0 for the empty text.
    window.setVisible(step.windowShown);
    label.setText(step.text);
    window.show();
    EXPECT_EQ(label.geometry(), QRect(8, 4, label.fontMetrics().horizontalAdvance(step.text), 25));
  }
}

}  // namespace
