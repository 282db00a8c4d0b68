/*
 * Checks the accessible tree of the main window and of the settings dialog: roles, names,
 * descriptions, actions, states and parent links. The window tests build a fresh window with two
 * stations, copy its interfaces into plain values that compare whole, and drive controls through
 * their action or value interface while signal spies record what the controls raise. Children are
 * expected in a fixed order, so adding, moving or renaming a control in the window changes what
 * these tests must expect.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QSignalSpy>
#include <QWidget>
#include <vector>

#include "ui/Label.h"
#include "ui/MainWindowUi.h"
#include "ui/PictureButton.h"
#include "ui/SettingsForm.h"
#include "ui/StationListBox.h"
#include "ui/StationMenu.h"
#include "ui/TrackBar.h"

// What a screen reader gets from the window through Qt's accessible interfaces (the same ones the
// desktop's accessibility bus serves).

namespace {

// Qt caches the interface of an object and owns it, so callers must not delete the result, and
// repeated lookups of a living object give the same pointer. The parent and identity checks below
// compare pointers on that ground.
QAccessibleInterface* of(QObject* object) { return QAccessible::queryAccessibleInterface(object); }

// A node that offers no actions may have no action interface at all; the null becomes an empty
// list, so that static labels compare equal to `{}`.
QStringList actionsOf(QAccessibleInterface* node) {
  return node->actionInterface() ? node->actionInterface()->actionNames() : QStringList();
}

// A copy of what one accessible node reads as, so that a whole row of children compares in a
// single expectation. The tables below fill it by position, so reordering the fields means
// reordering every table.
struct Node {
  QAccessible::Role role;
  QString name;
  QString description;
  QStringList actions;
};

// GoogleTest finds this operator through the namespace of its argument and prints nodes with it
// when a comparison fails; otherwise the message would show raw bytes.
std::ostream& operator<<(std::ostream& os, const Node& n) {
  return os << "role " << n.role << " \"" << n.name.toStdString() << "\" (" << n.description.toStdString()
            << ") [" << n.actions.join(',').toStdString() << "]";
}
bool operator==(const Node& a, const Node& b) {
  return a.role == b.role && a.name == b.name && a.description == b.description && a.actions == b.actions;
}

Node nodeOf(QAccessibleInterface* node) {
  return {node->role(), node->text(QAccessible::Name), node->text(QAccessible::Description), actionsOf(node)};
}

// Goes one level deep: the stations inside the pop-up do not appear among the window's children
// and are read by a second call on the list.
std::vector<Node> childrenOf(QAccessibleInterface* parent) {
  std::vector<Node> nodes;
  for (int i = 0; i < parent->childCount(); ++i) nodes.push_back(nodeOf(parent->child(i)));
  return nodes;
}

// GoogleTest constructs a new fixture for each test, so a text, slider position or selection
// changed in one does not reach the next.
class Window : public testing::Test {
 protected:
  void SetUp() override {
    controls.setupUi(&form);
    controls.StationsListBox->addItem(QStringLiteral("Ульяновск"), QStringLiteral("103.5 FM"));
    controls.StationsListBox->addItem(QStringLiteral("Казань"), QStringLiteral("99.1 FM"));
    form.show();
  }
  // Matches on the object behind the node and looks at direct children only. The result is null
  // for a control that is nested deeper or left out of the tree, and callers use it unchecked.
  QAccessibleInterface* child(QObject* control) {
    QAccessibleInterface* window = of(&form);
    for (int i = 0; i < window->childCount(); ++i)
      if (window->child(i)->object() == control) return window->child(i);
    return nullptr;
  }
  // Play and pause share one node, so it is taken by its place, counted from 0 in the order the
  // first test pins down. A control added before it shifts this index.
  QAccessibleInterface* playPause() { return of(&form)->child(7); }

  QWidget form;
  ui::MainWindowUi controls;
};

// Serves both ways: as the action name expected in the tables and as the argument that makes
// doAction press.
const QString press = QAccessibleActionInterface::pressAction();

TEST_F(Window, ReadsAsNamedLabelsAndControlsInReadingOrderWithoutPicturesOrPlaceholders) {
  // Only the number is set, yet the name is expected as "Слушателей: 12": the word before it
  // belongs to the reading, not to the label's text.
  controls.UsersCountLabel->setText(QStringLiteral("12"));
  QAccessibleInterface* window = of(&form);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(nodeOf(window), (Node{QAccessible::Window, QStringLiteral("lumo.FM player"), {}, {}}));
  const std::vector<Node> expected = {
      {QAccessible::StaticText, QStringLiteral("Город"), QStringLiteral("Радиосеть"), {}},
      {QAccessible::StaticText,
       QStringLiteral("Слушателей: 12"),
       QStringLiteral("Сколько человек слушают радиосеть сейчас"),
       {}},
      {QAccessible::StaticText, QStringLiteral("Ульяновск"), QStringLiteral("Город станции"), {}},
      {QAccessible::StaticText, QStringLiteral("103.5 FM"), QStringLiteral("Частота станции"), {}},
      {QAccessible::Button,
       QStringLiteral("Выбрать город"),
       QStringLiteral("Открывает список городов"),
       {press}},
      {QAccessible::StaticText, QStringLiteral("Радио"), QStringLiteral("Песня"), {}},
      {QAccessible::StaticText, QStringLiteral("Описание"), QStringLiteral("Состояние"), {}},
      {QAccessible::Button, QStringLiteral("Воспроизвести"), QStringLiteral("Радио выключено"), {press}},
      {QAccessible::Slider, QStringLiteral("Громкость"), {}, {QAccessibleActionInterface::setFocusAction()}},
      {QAccessible::Button,
       QStringLiteral("Скрыть окно"),
       QStringLiteral("Окно вернётся по щелчку на значке в области уведомлений"),
       {press}},
      {QAccessible::Button, QStringLiteral("Выход"), QStringLiteral("Закрывает радио"), {press}},
      {QAccessible::Window, QStringLiteral("Выберите ваш город"), {}, {}},
  };
  EXPECT_EQ(childrenOf(window), expected);
  // Each child knows its place: a client walks the tree both ways.
  for (int i = 0; i < window->childCount(); ++i) {
    EXPECT_EQ(window->child(i)->parent(), window) << "child " << i;
    EXPECT_EQ(window->indexOfChild(window->child(i)), i);
  }
  // Children 0 to 10 are the labels and controls, 11 is the pop-up. Closing it does not take it
  // out of the tree; only its state tells.
  EXPECT_TRUE(window->child(11)->state().invisible) << "the pop-up is closed";
  EXPECT_FALSE(playPause()->state().invisible);
}

TEST_F(Window, AnEmptyListenerCountReadsAsNothing) {
  // With no number the leading word must go as well, or a reader would announce a count without a
  // value.
  controls.UsersCountLabel->setText(QString());
  EXPECT_EQ(child(controls.UsersCountLabel)->text(QAccessible::Name), QString());
}

TEST_F(Window, PressingAButtonClicksIt) {
  for (ui::PictureButton* button :
       {controls.SelectStationButton, controls.HideButton, controls.CloseButton}) {
    // The count is read straight after doAction, with no event loop run between, so the click has
    // to be raised before that call returns.
    QSignalSpy clicked(button, &ui::PictureButton::clicked);
    child(button)->actionInterface()->doAction(press);
    EXPECT_EQ(clicked.count(), 1) << button->accessibleName().toStdString();
  }
}

TEST_F(Window, PlayAndPauseAreOneButtonThatPressesAndReadsAsTheShownPicture) {
  QSignalSpy play(controls.PlayButton, &ui::PictureButton::clicked);
  QSignalSpy pause(controls.PauseButton, &ui::PictureButton::clicked);
  // Kept across the swap below on purpose: a client holding this pointer must see the new name,
  // not a dead node.
  QAccessibleInterface* button = playPause();
  button->actionInterface()->doAction(press);
  EXPECT_EQ(play.count(), 1);

  // The window draws the new state as a press of play makes the session do.
  controls.PlayButton->hide();
  controls.PauseButton->show();
  EXPECT_EQ(playPause(), button) << "the same node, renamed";
  EXPECT_EQ(button->text(QAccessible::Name), QStringLiteral("Пауза"));
  EXPECT_EQ(button->text(QAccessible::Description), QStringLiteral("Радио включено"));
  EXPECT_EQ(button->rect(), of(controls.PauseButton)->rect());
  button->actionInterface()->doAction(press);
  EXPECT_EQ(pause.count(), 1);
  // Still 1 from the first press, so the second one reached the pause button alone.
  EXPECT_EQ(play.count(), 1);
}

TEST_F(Window, TheSliderIsAValueFrom0To100ThatAScreenReaderSetsAsTheUserDoes) {
  QAccessibleInterface* slider = child(controls.VolumeTrackBar);
  QAccessibleValueInterface* value = slider->valueInterface();
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->currentValue().toDouble(), 80.0);
  EXPECT_EQ(value->minimumValue().toDouble(), 0.0);
  EXPECT_EQ(value->maximumValue().toDouble(), 100.0);
  EXPECT_EQ(slider->text(QAccessible::Value), QStringLiteral("80%"));

  QSignalSpy changed(controls.VolumeTrackBar, &ui::TrackBar::positionChanged);
  // value set | position after | positionChanged raised with
  struct Case {
    // A variant, because a client can send something that is not a number.
    QVariant set;
    double position;
    std::vector<double> raised;
  };
  // The rows run in order on one slider, each starting where the last ended. From 80, 35 raises
  // once and its repeat raises nothing; 150 and -5 are clamped to 100 and 0. The word converts to
  // no number and leaves the slider at the 0 it already had, so no event is due.
  const std::vector<Case> cases = {
      {35, 35, {35}},    {35, 35, {}},  // no change, no event: as setPosition
      {150, 100, {100}}, {-5, 0, {0}}, {QStringLiteral("громко"), 0, {}}, {62.5, 62.5, {62.5}},
  };
  for (const Case& c : cases) {
    // Drops the signals of the previous row; otherwise `raised` would grow from row to row.
    changed.clear();
    value->setCurrentValue(c.set);
    EXPECT_EQ(controls.VolumeTrackBar->position(), c.position) << c.set.toString().toStdString();
    std::vector<double> raised;
    for (const auto& args : changed) raised.push_back(args.at(0).toDouble());
    EXPECT_EQ(raised, c.raised) << c.set.toString().toStdString();
  }
  // The last row left 62.5: the spoken text is rounded to a whole percent while the position keeps
  // its fraction.
  EXPECT_EQ(slider->text(QAccessible::Value), QStringLiteral("63%"));
}

TEST_F(Window, ThePopUpListsTheStationsAndPressingAnItemPicksItAsAClick) {
  QAccessibleInterface* popup = child(controls.StationMenu);
  ASSERT_EQ(popup->childCount(), 1);
  QAccessibleInterface* list = popup->child(0);
  EXPECT_EQ(
      nodeOf(list),
      (Node{
          QAccessible::List, QStringLiteral("Города"), {}, {QAccessibleActionInterface::setFocusAction()}}));
  EXPECT_EQ(list->parent(), popup);
  EXPECT_EQ(popup->parent(), of(&form)) << "found inside the window that opens it";
  const std::vector<Node> items = {
      {QAccessible::ListItem, QStringLiteral("Ульяновск"), QStringLiteral("103.5 FM"), {press}},
      {QAccessible::ListItem, QStringLiteral("Казань"), QStringLiteral("99.1 FM"), {press}},
  };
  EXPECT_EQ(childrenOf(list), items);
  EXPECT_EQ(list->indexOfChild(list->child(1)), 1);
  EXPECT_EQ(list->child(1)->parent(), list);

  // Up to here the list was read with the pop-up closed; the press below happens with it open.
  controls.StationMenu->popupAbove(QPoint(200, 400));
  QSignalSpy selected(controls.StationsListBox, &ui::StationListBox::itemSelected);
  list->child(1)->actionInterface()->doAction(press);
  ASSERT_EQ(selected.count(), 1);
  // The signal carries the item's index: 1 is Казань, the second station added in SetUp.
  EXPECT_EQ(selected.at(0).at(0).toInt(), 1);
  EXPECT_TRUE(list->child(1)->state().selected);
  EXPECT_FALSE(list->child(0)->state().selected);
  EXPECT_TRUE(list->child(1)->state().selectable);
}

TEST_F(Window, TheTrayMenuItemsReadAsTheirCaptions) {
  QAccessibleInterface* menu = of(controls.PopupMenu);
  ASSERT_NE(menu, nullptr);
  // The separator counts as a child, which puts the exit item at index 2.
  ASSERT_EQ(menu->childCount(), 3);
  EXPECT_EQ(menu->child(0)->role(), QAccessible::MenuItem);
  EXPECT_EQ(menu->child(0)->text(QAccessible::Name), QStringLiteral("Настройки"));
  EXPECT_EQ(menu->child(1)->role(), QAccessible::Separator);
  EXPECT_EQ(menu->child(2)->role(), QAccessible::MenuItem);
  EXPECT_EQ(menu->child(2)->text(QAccessible::Name), QStringLiteral("Выход"));
}

TEST(SettingsDialogAccessibility, TheDialogAndItsControlsAreNamed) {
  // The dialog is read without being shown. The version comes in bare and is expected on its label
  // with a "v" in front.
  ui::TSettingsForm dialog({QStringLiteral("Встроенное аудио")}, QStringLiteral("1.0.0"));
  QAccessibleInterface* window = of(&dialog);
  EXPECT_EQ(window->role(), QAccessible::Dialog);
  EXPECT_EQ(window->text(QAccessible::Name), QStringLiteral("Настройки"));
  // The caption's panel, the controls, the version and the buttons' panel; not the dividing lines.
  std::vector<QObject*> children;
  for (int i = 0; i < window->childCount(); ++i) children.push_back(window->child(i)->object());
  EXPECT_EQ(children,
            (std::vector<QObject*>{dialog.TopPanel, dialog.AutostartCheckBox, dialog.SoundCardLabel,
                                   dialog.SoundCardComboBox, dialog.VersionLabel, dialog.BottomPanel}));
  EXPECT_EQ(of(dialog.VersionLabel)->text(QAccessible::Name), QStringLiteral("v1.0.0"));
  EXPECT_EQ(of(dialog.AutostartCheckBox)->role(), QAccessible::CheckBox);
  EXPECT_EQ(of(dialog.AutostartCheckBox)->text(QAccessible::Name),
            QStringLiteral("Запускать радио при старте Windows"));
  // A list reads as its current item; its label names it through the "labelled by" relation.
  QAccessibleInterface* list = of(dialog.SoundCardComboBox);
  EXPECT_EQ(list->role(), QAccessible::ComboBox);
  EXPECT_EQ(list->text(QAccessible::Value), QStringLiteral("[По умолчанию]"));
  // Each entry pairs a related interface with the kind of relation, so `first` is the label's
  // node. The size is asserted because front() on an empty list is undefined.
  const auto labels = list->relations(QAccessible::Label);
  ASSERT_EQ(labels.size(), 1);
  EXPECT_EQ(labels.front().first->text(QAccessible::Name), QStringLiteral("Звуковая карта"));
}

}  // namespace
