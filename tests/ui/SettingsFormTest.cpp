/*
 * Checks the settings dialog from outside: where its controls sit, how they look, what they list,
 * and how keys, buttons and the close box end it. Most groups of tests are tables: a struct
 * describes one case, a parameterized suite builds its own form from it, and the instantiation
 * below lists the cases. Tests that need no table share a fixture with a ready form. Tests of
 * focus and keys first show the form and wait until it is active, because focus is only reliable
 * in an active window.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <functional>
#include <vector>

#include "ui/SettingsForm.h"

namespace {

using ui::TSettingsForm;
using ControlOf = std::function<QWidget*(TSettingsForm&)>;

QStringList comboItems(const QComboBox* combo) {
  QStringList items;
  for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  return items;
}

// The control may be nested in a panel, so its position is mapped up to the form and not taken
// from pos(). The form must be an ancestor of the control.
QRect rectIn(const QWidget* form, const QWidget* control) {
  return QRect(control->mapTo(form, QPoint(0, 0)), control->size());
}

// The colour is looked up through the widget's own role, so the check holds whichever palette role
// the form uses for the background.
QColor background(const QWidget* area) { return area->palette().color(area->backgroundRole()); }

// Shown and active, so that focus and keys behave as for the user.
void showActive(TSettingsForm& form) {
  form.show();
  form.activateWindow();
  // ASSERT needs a function returning void, and its failure leaves only this helper: the calling
  // test goes on.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
}

// Each test gets a new form, so changes made by one are not seen by another.
class SettingsFormTest : public ::testing::Test {
 protected:
  TSettingsForm form{{QStringLiteral("Speakers"), QStringLiteral("Headphones")}, QStringLiteral("1.0.0")};
};

// A width or height of -1 is left to the control's own size hint.
struct Placement {
  // Also becomes part of the test's name, so it must be unique in its table and hold only letters,
  // digits and underscores.
  const char* name;
  // A function and not a pointer, because the table is built before the form exists.
  ControlOf control;
  QRect expected;
  QString text;
};
// Makes googletest print the case's name instead of its raw bytes. It is found by argument lookup,
// so it has to stay in the namespace of its type.
void PrintTo(const Placement& c, std::ostream* os) { *os << c.name; }

class SettingsFormLayout : public ::testing::TestWithParam<Placement> {};

TEST_P(SettingsFormLayout, ControlSitsAtItsDesignPlace) {
  TSettingsForm form({}, QStringLiteral("1.0.0"));
  const Placement& p = GetParam();
  QWidget* control = p.control(form);
  ASSERT_NE(control, nullptr);
  const QRect actual = rectIn(&form, control);
  EXPECT_EQ(actual.left(), p.expected.left());
  EXPECT_EQ(actual.top(), p.expected.top());
  // Sizes from a hint depend on font and style, so those cases check only the position here, and
  // below that the control still fits in the form.
  if (p.expected.width() > 0) {
    EXPECT_EQ(actual.width(), p.expected.width());
  }
  if (p.expected.height() > 0) {
    EXPECT_EQ(actual.height(), p.expected.height());
  }
  EXPECT_TRUE(form.rect().contains(actual)) << "outside the client area";

  // Stays empty for a control that is neither label nor button, which is why panels, lines and the
  // list expect {}.
  QString text;
  if (auto* label = qobject_cast<QLabel*>(control)) text = label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(control)) text = button->text();
  EXPECT_EQ(text, p.text);
}

INSTANTIATE_TEST_SUITE_P(
    Controls, SettingsFormLayout,
    ::testing::Values(
        Placement{"TopPanel", [](TSettingsForm& f) { return f.TopPanel; }, {0, 0, 434, 55}, {}},
        Placement{"Header", [](TSettingsForm& f) { return f.TopPanelCaption; }, {0, 0, 434, 55}, "Настройки"},
        Placement{"TopLine", [](TSettingsForm& f) { return f.TopLineShape; }, {0, 55, 434, 2}, {}},
        Placement{"Autostart",
                  [](TSettingsForm& f) { return f.AutostartCheckBox; },
                  {8, 72, 281, -1},
                  "Запускать радио при старте Windows"},
        Placement{"SoundCardLabel",
                  [](TSettingsForm& f) { return f.SoundCardLabel; },
                  {8, 112, -1, -1},
                  "Звуковая карта"},
        Placement{
            "SoundCardList", [](TSettingsForm& f) { return f.SoundCardComboBox; }, {136, 109, 289, -1}, {}},
        Placement{"BottomLine", [](TSettingsForm& f) { return f.BottomLineShape; }, {0, 317, 434, 1}, {}},
        Placement{"BottomPanel", [](TSettingsForm& f) { return f.BottomPanel; }, {0, 318, 434, 52}, {}},
        Placement{"OK", [](TSettingsForm& f) { return f.OKButton; }, {8, 326, 97, 36}, "OK"},
        Placement{"Cancel", [](TSettingsForm& f) { return f.CancelButton; }, {113, 326, 97, 36}, "Отмена"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFormTest, WindowIsAFixedToolWindowWithOnlyACloseBox) {
  EXPECT_EQ(form.windowTitle(), "lumoFM.radio");
  EXPECT_EQ(form.size(), QSize(434, 370));
  // Equal limits are what keep the user from resizing the window.
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
  // Compared as a whole type, since Qt::Tool shares bits with other window types and a flag test
  // could match those too.
  EXPECT_EQ(form.windowType(), Qt::Tool);
  const Qt::WindowFlags flags = form.windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));
}

TEST_F(SettingsFormTest, PanelsAreWhiteAndOnlyOKIsBold) {
  EXPECT_TRUE(form.TopPanel->autoFillBackground());
  EXPECT_TRUE(form.BottomPanel->autoFillBackground());
  EXPECT_EQ(background(form.TopPanel), QColor(Qt::white));
  EXPECT_EQ(background(form.BottomPanel), QColor(Qt::white));
  EXPECT_EQ(form.TopPanelCaption->alignment(), Qt::AlignCenter);
  EXPECT_EQ(form.TopPanelCaption->font().pixelSize(), 24);
  EXPECT_EQ(form.AutostartCheckBox->font().pixelSize(), 16);
  EXPECT_TRUE(form.OKButton->font().bold());
  EXPECT_FALSE(form.CancelButton->font().bold());
}

TEST_F(SettingsFormTest, ShownCentredOnTheDesktop) {
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  const QPoint screenCentre = QGuiApplication::primaryScreen()->geometry().center();
  // Centres are whole pixels, so an even size rounds: a width of 434 has its centre at 216. One
  // pixel in total, over both axes, is allowed for that.
  EXPECT_LE((form.frameGeometry().center() - screenCentre).manhattanLength(), 1);
}

struct VersionCase {
  const char* name;
  QString version;
  QString shown;
};
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class SettingsFormVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(SettingsFormVersion, LabelEndsAt425InDarkGrey) {
  TSettingsForm form({}, GetParam().version);
  QLabel* label = form.VersionLabel;
  EXPECT_EQ(label->text(), GetParam().shown);
  // With automatic format detection the "Markup" case would be rendered as bold text instead of
  // showing its tags.
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  const QRect place = rectIn(&form, label);
  EXPECT_EQ(place.top(), 292);
  // Left plus width, because QRect::right() is one less for historical reasons. A label 50 pixels
  // wide has to start at 375, so the left edge moves with the text while the right one stays.
  EXPECT_EQ(place.left() + place.width(), 425);
  EXPECT_TRUE(label->alignment().testFlag(Qt::AlignRight));
  EXPECT_GE(place.width(), label->fontMetrics().horizontalAdvance(label->text())) << "text cut off";
  EXPECT_EQ(label->font().pixelSize(), 13);
  EXPECT_EQ(label->foregroundRole(), QPalette::Shadow);
}

// An empty version still leaves the "v" in place.
INSTANTIATE_TEST_SUITE_P(Versions, SettingsFormVersion,
                         ::testing::Values(VersionCase{"Known", "1.0.0", "v1.0.0"},
                                           VersionCase{"Unknown", "", "v"},
                                           VersionCase{"Markup", "<b>2</b>", "v<b>2</b>"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DeviceCase {
  const char* name;
  QStringList devices;
};
void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }

class SettingsFormDevices : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(SettingsFormDevices, ListIsDefaultThenEveryDeviceInOrder) {
  TSettingsForm form(GetParam().devices, {});
  // The default entry comes first, so a device at position n of the given list is at row n + 1.
  EXPECT_EQ(comboItems(form.SoundCardComboBox), QStringList{"[По умолчанию]"} + GetParam().devices);
  EXPECT_FALSE(form.SoundCardComboBox->isEditable());
}

// Equal names must stay two rows and an empty name must keep its row; dropping either would shift
// the rows of the devices after it.
INSTANTIATE_TEST_SUITE_P(Devices, SettingsFormDevices,
                         ::testing::Values(DeviceCase{"None", {}}, DeviceCase{"One", {"Speakers"}},
                                           DeviceCase{"SameNameTwice", {"USB Audio", "USB Audio"}},
                                           DeviceCase{"AmpersandCyrillicEmpty",
                                                      {"Line & Mic", "Динамики (Realtek)", ""}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFormTest, TabGoesOKCancelCheckBoxListAndAround) {
  showActive(form);
  EXPECT_EQ(form.focusWidget(), form.OKButton);
  // Starts from OK, which has the focus at first; the fourth Tab has to come back to it. A further
  // control that accepted Tab would break the sequence.
  const std::vector<QWidget*> order{form.CancelButton, form.AutostartCheckBox, form.SoundCardComboBox,
                                    form.OKButton};
  for (QWidget* expected : order) {
    // The key goes to whichever widget has the focus now, so after a wrong step the following ones
    // start from the wrong place and may fail too.
    QTest::keyClick(form.focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(form.focusWidget(), expected) << expected->objectName().toStdString();
  }
}

enum class Outcome { kAccepted, kRejected, kStaysOpen };

struct KeyCase {
  const char* name;
  ControlOf focus;
  Qt::Key key;
  Outcome outcome;
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class SettingsFormKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(SettingsFormKeys, OnlyAFocusedButtonAnswersEnterAndEscapeIsIgnored) {
  TSettingsForm form({QStringLiteral("Speakers")}, {});
  // Qt makes push buttons in a dialog auto-default unless told otherwise, and Enter would then
  // press one even with the focus on the check box or the list.
  EXPECT_FALSE(form.OKButton->isDefault() || form.OKButton->autoDefault());
  EXPECT_FALSE(form.CancelButton->isDefault() || form.CancelButton->autoDefault());
  // Has to exist before the key is sent, as it records only signals emitted after its creation.
  QSignalSpy finished(&form, &QDialog::finished);
  showActive(form);
  QWidget* target = GetParam().focus(form);
  target->setFocus();
  // Without the focus on the intended control, the key would prove nothing about it.
  ASSERT_EQ(form.focusWidget(), target);

  QTest::keyClick(target, GetParam().key);

  switch (GetParam().outcome) {
    case Outcome::kAccepted:
    case Outcome::kRejected:
      // Fatal, because the next line reads the first recorded signal and there must be one.
      ASSERT_EQ(finished.count(), 1);
      EXPECT_EQ(finished.at(0).at(0).toInt(),
                GetParam().outcome == Outcome::kAccepted ? QDialog::Accepted : QDialog::Rejected);
      EXPECT_FALSE(form.isVisible());
      break;
    case Outcome::kStaysOpen:
      EXPECT_EQ(finished.count(), 0);
      EXPECT_TRUE(form.isVisible());
      break;
  }
  // Enter neither toggles the check box nor moves the list.
  EXPECT_FALSE(form.AutostartCheckBox->isChecked());
  // The one device gives the list a second row, so a key that moved the selection would show here.
  EXPECT_EQ(form.SoundCardComboBox->currentIndex(), 0);
}

const ControlOf ok = [](TSettingsForm& f) -> QWidget* { return f.OKButton; };
const ControlOf cancel = [](TSettingsForm& f) -> QWidget* { return f.CancelButton; };
const ControlOf checkBox = [](TSettingsForm& f) -> QWidget* { return f.AutostartCheckBox; };
const ControlOf list = [](TSettingsForm& f) -> QWidget* { return f.SoundCardComboBox; };

// Key_Return is the main key and Key_Enter the one on the keypad; Qt reports them separately.
// Escape is tried on all four controls because the focused widget sees a key before the dialog
// does.
INSTANTIATE_TEST_SUITE_P(
    Keys, SettingsFormKeys,
    ::testing::Values(KeyCase{"ReturnOnOK", ok, Qt::Key_Return, Outcome::kAccepted},
                      KeyCase{"EnterOnOK", ok, Qt::Key_Enter, Outcome::kAccepted},
                      KeyCase{"ReturnOnCancel", cancel, Qt::Key_Return, Outcome::kRejected},
                      KeyCase{"ReturnOnCheckBox", checkBox, Qt::Key_Return, Outcome::kStaysOpen},
                      KeyCase{"ReturnOnList", list, Qt::Key_Return, Outcome::kStaysOpen},
                      KeyCase{"EscapeOnOK", ok, Qt::Key_Escape, Outcome::kStaysOpen},
                      KeyCase{"EscapeOnCancel", cancel, Qt::Key_Escape, Outcome::kStaysOpen},
                      KeyCase{"EscapeOnCheckBox", checkBox, Qt::Key_Escape, Outcome::kStaysOpen},
                      KeyCase{"EscapeOnList", list, Qt::Key_Escape, Outcome::kStaysOpen}),
    [](const auto& info) { return std::string(info.param.name); });

struct CloseCase {
  const char* name;
  std::function<void(TSettingsForm&)> close;
  int result;
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class SettingsFormExec : public ::testing::TestWithParam<CloseCase> {};

TEST_P(SettingsFormExec, ExecReturnsAcceptedOnlyForOK) {
  TSettingsForm form({}, {});
  // exec() blocks in its own event loop, so the closing action is queued beforehand and runs once
  // that loop does.
  QTimer::singleShot(0, &form, [&form] { GetParam().close(form); });
  // The result -1 differs from both Accepted (1) and Rejected (0), so a form that had to be ended
  // this way fails the check. The form is the timer's context, so the timer is dropped when the
  // form is destroyed.
  QTimer::singleShot(10000, &form, [&form] { form.done(-1); });  // never hang the run
  EXPECT_EQ(form.exec(), GetParam().result);
  EXPECT_FALSE(form.isVisible());
}

// The close box is played by close(), which QDialog turns into a rejection while it is visible.
INSTANTIATE_TEST_SUITE_P(
    Buttons, SettingsFormExec,
    ::testing::Values(CloseCase{"OK", [](TSettingsForm& f) { QTest::mouseClick(f.OKButton, Qt::LeftButton); },
                                QDialog::Accepted},
                      CloseCase{"Cancel",
                                [](TSettingsForm& f) { QTest::mouseClick(f.CancelButton, Qt::LeftButton); },
                                QDialog::Rejected},
                      CloseCase{"CloseBox", [](TSettingsForm& f) { f.close(); }, QDialog::Rejected}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
