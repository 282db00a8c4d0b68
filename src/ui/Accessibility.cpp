/*
 * Describes the program's own widgets to Qt's accessibility layer. installAccessibility registers
 * accessibleFactory, which Qt asks for an interface by class name and object; it answers with a
 * matching adapter, or null for classes it does not know. The adapters keep no copy of texts,
 * positions or states but read them from the widget at each call, and presses and value changes go
 * through the widget's own methods. The stations of a list are not QObjects, so the list's adapter
 * creates, registers and deletes their interfaces itself. Containers marked by
 * setAccessibleChildren show the listed children instead of Qt's own choice.
 */
#include "ui/Accessibility.h"

#include <QAccessibleWidget>
#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "ui/ButtonPair.h"
#include "ui/Label.h"
#include "ui/PictureButton.h"
#include "ui/StationListBox.h"
#include "ui/StationMenu.h"
#include "ui/TrackBar.h"

namespace ui {

namespace {

// A dynamic property on the container: setAccessibleChildren writes it, listedChildren reads it,
// and its mere presence makes the factory choose ListedChildrenAccessible.
constexpr char kChildrenProperty[] = "ui_accessibleChildren";

// Only those still there: a child being deleted has left its parent's list already.
QObjectList listedChildren(const QWidget* container) {
  // A copy, so the filtering below leaves the stored list as it was. Stored pointers may outlive
  // their objects; they are just compared by address until they are known to be present.
  QObjectList children = container->property(kChildrenProperty).value<QObjectList>();
  const QObjectList& present = container->children();
  // Present means a direct child of the container: a listed grandchild is dropped as well.
  children.removeIf([&present](QObject* child) { return !present.contains(child); });
  return children;
}

QAccessible::Role roleOf(const QWidget* widget) {
  // Has to come before the window test, since a dialog is normally a window too and would lose its
  // more exact role.
  if (qobject_cast<const QDialog*>(widget)) return QAccessible::Dialog;
  return widget->isWindow() ? QAccessible::Window : QAccessible::Client;
}

// A widget whose children are the ones listed for it (setAccessibleChildren).
class ListedChildrenAccessible : public QAccessibleWidget {
 public:
  explicit ListedChildrenAccessible(QWidget* widget) : QAccessibleWidget(widget, roleOf(widget)) {}

  int childCount() const override { return static_cast<int>(listedChildren(widget()).size()); }
  QAccessibleInterface* child(int index) const override {
    const QObjectList children = listedChildren(widget());
    if (index < 0 || index >= children.size()) return nullptr;
    return QAccessible::queryAccessibleInterface(children.at(index));
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    // An interface without a QObject, such as a station of the list, cannot be in a list of
    // objects.
    if (!child || !child->object()) return -1;
    return static_cast<int>(listedChildren(widget()).indexOf(child->object()));
  }
};

// Press is the one action offered, and it goes through the button's click(), so that assistive
// tools set off what a user's press does.
class PictureButtonAccessible : public QAccessibleWidget {
 public:
  explicit PictureButtonAccessible(PictureButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& actionName) override {
    if (actionName == pressAction()) static_cast<PictureButton*>(widget())->click();
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// The play/pause pair as one button (ButtonPair). Its place in the tree is the first button's.
class ButtonPairAccessible : public QAccessibleObject, public QAccessibleActionInterface {
 public:
  // Texts, rectangle, state and press are taken from whichever button shown() returns at that
  // moment, so a switch between the two needs no new interface.
  explicit ButtonPairAccessible(ButtonPair* pair) : QAccessibleObject(pair) {}

  QWindow* window() const override {
    const QWidget* top = shown()->window();
    return top ? top->windowHandle() : nullptr;
  }
  QAccessibleInterface* parent() const override {
    return QAccessible::queryAccessibleInterface(pair()->first()->parentWidget());
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text t) const override {
    switch (t) {
      case QAccessible::Name:
        return shown()->accessibleName();
      case QAccessible::Description:
        return shown()->accessibleDescription();
      default:
        return {};
    }
  }
  QRect rect() const override { return shownInterface()->rect(); }
  QAccessible::Role role() const override { return QAccessible::Button; }
  QAccessible::State state() const override { return shownInterface()->state(); }
  // Qt finds the action methods through this cast; without it the pair would have the role of a
  // button but no way to be pressed.
  void* interface_cast(QAccessible::InterfaceType t) override {
    return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
  }

  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& actionName) override {
    if (actionName == pressAction()) shown()->click();
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  ButtonPair* pair() const { return static_cast<ButtonPair*>(object()); }
  PictureButton* shown() const { return pair()->shown(); }
  QAccessibleInterface* shownInterface() const { return QAccessible::queryAccessibleInterface(shown()); }
};

// A skin label reads as its text in the form set for it (Label::spokenText).
class LabelAccessible : public QAccessibleWidget {
 public:
  explicit LabelAccessible(Label* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

  QString text(QAccessible::Text t) const override {
    // A name set explicitly on the widget wins; the spoken text fills in when there is none.
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
      return static_cast<const Label*>(widget())->spokenText();
    return QAccessibleWidget::text(t);
  }
};

// The volume slider: its position is the value, and a value set from outside goes the way of a
// user's change (TrackBar::setPosition raises positionChanged).
class TrackBarAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit TrackBarAccessible(TrackBar* bar) : QAccessibleWidget(bar, QAccessible::Slider) {}

  void* interface_cast(QAccessible::InterfaceType t) override {
    // Adds the value interface and leaves the other types to the base class, which has answers of
    // its own, for instance for actions.
    if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }
  QString text(QAccessible::Text t) const override {
    // Rounded for speech: a position of 49.6 reads as "50%", while currentValue() gives 49.6.
    if (t == QAccessible::Value) return QStringLiteral("%1%").arg(std::lround(bar()->position()));
    return QAccessibleWidget::text(t);
  }

  QVariant currentValue() const override { return bar()->position(); }
  void setCurrentValue(const QVariant& value) override {
    bool number = false;
    const double position = value.toDouble(&number);
    // Text such as "nan" converts to a number, and std::clamp would hand NaN on unchanged, because
    // its comparisons with NaN are false.
    if (!number || !std::isfinite(position)) return;
    // An outside value may lie beyond the range: with limits of 0 and 100, a request for 140 sets
    // 100.
    bar()->setPosition(std::clamp(position, bar()->minimum(), bar()->maximum()));
  }
  QVariant maximumValue() const override { return bar()->maximum(); }
  QVariant minimumValue() const override { return bar()->minimum(); }
  // As far as an arrow key moves it.
  QVariant minimumStepSize() const override { return 1.0; }

 private:
  TrackBar* bar() const { return static_cast<TrackBar*>(widget()); }
};

// One station of the list: the city as its name, the frequency as its description. Pressing it
// picks it as a click does.
class StationItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  // An item stands for a position, not for a certain station: when the list's content changes, the
  // same item describes whatever is now at `index`.
  StationItemAccessible(StationListBox* list, int index) : list_(list), index_(index) {}

  // False once the list widget is gone, which clears the QPointer, or has become too short for
  // this index. Assistive tools may hold an item that long, so the methods that read the station
  // check this first.
  bool isValid() const override { return list_ && index_ < list_->count(); }
  // With no QObject behind it, Qt cannot look this interface up by object; StationListAccessible
  // registers it and keeps its id instead.
  QObject* object() const override { return nullptr; }
  QWindow* window() const override {
    const QWidget* top = list_->window();
    return top ? top->windowHandle() : nullptr;
  }
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(list_); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* focusChild() const override { return nullptr; }
  QString text(QAccessible::Text t) const override {
    if (!isValid()) return {};
    if (t == QAccessible::Name) return list_->item(index_).caption;
    if (t == QAccessible::Description) return list_->item(index_).info;
    return {};
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!isValid()) return {};
    const QRect r = list_->itemRect(index_);
    // itemRect is in the list's coordinates, accessibility rectangles are in screen coordinates.
    return QRect(list_->mapToGlobal(r.topLeft()), r.size());
  }
  QAccessible::Role role() const override { return QAccessible::ListItem; }
  QAccessible::State state() const override {
    QAccessible::State s;
    if (!isValid()) return s;
    s.selectable = true;
    s.selected = list_->selectedIndex() == index_;
    s.focusable = true;
    // Keyboard focus belongs to the list widget as a whole; the selected station reports it on the
    // list's behalf, in line with StationListAccessible::focusChild().
    s.focused = s.selected && list_->hasFocus();
    s.invisible = !list_->isVisible();
    // An item scrolled out of the list's area still exists and can be picked, but its rectangle no
    // longer meets the visible one.
    s.offscreen = s.invisible || !list_->rect().intersects(list_->itemRect(index_));
    return s;
  }
  void* interface_cast(QAccessible::InterfaceType t) override {
    return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
  }

  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& actionName) override {
    if (actionName == pressAction() && isValid()) list_->pickItem(index_);
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  QPointer<StationListBox> list_;
  int index_;
};

// Creates an item's interface when it is first asked for and keeps it by index, so that repeated
// questions about one position get the same interface. Items left over from a longer list stay
// stored, are not handed out while out of range, and serve again if the list grows.
class StationListAccessible : public QAccessibleWidget {
 public:
  explicit StationListAccessible(StationListBox* list) : QAccessibleWidget(list, QAccessible::List) {}
  ~StationListAccessible() override {
    // The items have no QObject whose destruction would make Qt drop them, so they must be deleted
    // here through their ids.
    for (QAccessible::Id id : std::as_const(items_)) QAccessible::deleteAccessibleInterface(id);
  }

  int childCount() const override { return list()->count(); }
  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= list()->count()) return nullptr;
    if (const auto found = items_.constFind(index); found != items_.cend())
      return QAccessible::accessibleInterface(*found);
    auto* item = new StationItemAccessible(list(), index);
    // Registering hands the item to Qt's cache; the id is what the look-ups and the destructor use
    // from then on. The map is mutable because this happens in a const query.
    items_.insert(index, QAccessible::registerAccessibleInterface(item));
    return item;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    // Knows the items that child() has already created; anything else gives -1. Nothing is created
    // by asking.
    for (auto it = items_.cbegin(); it != items_.cend(); ++it)
      if (QAccessible::accessibleInterface(it.value()) == child) return it.key();
    return -1;
  }
  QAccessibleInterface* focusChild() const override {
    // A focused list without a selection has no focused child.
    return list()->hasFocus() && list()->selectedIndex() >= 0 ? child(list()->selectedIndex()) : nullptr;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    // The point comes in screen coordinates, while indexAt expects the list's own.
    const int index = list()->indexAt(list()->mapFromGlobal(QPoint(x, y)));
    return index >= 0 ? child(index) : nullptr;
  }

 private:
  StationListBox* list() const { return static_cast<StationListBox*>(widget()); }
  mutable QHash<int, QAccessible::Id> items_;
};

// The pop-up is a window of its own, which Qt leaves out of the application's windows; it is found
// inside the window that opens it.
class StationMenuAccessible : public QAccessibleWidget {
 public:
  explicit StationMenuAccessible(StationMenu* menu) : QAccessibleWidget(menu, QAccessible::Window) {}

  QAccessibleInterface* parent() const override {
    // A menu created without a parent widget has no opening window to be found in and falls back
    // to the base class's answer.
    QWidget* owner = widget()->parentWidget();
    return owner ? QAccessible::queryAccessibleInterface(owner) : QAccessibleWidget::parent();
  }
};

// Qt asks with the object's own class name first and then with those of its base classes, so a
// class derived from one of these gets the base's adapter. Null means no answer for this name.
QAccessibleInterface* accessibleFactory(const QString& className, QObject* object) {
  if (!object) return nullptr;
  // Whatever the class: the first class name asked is the object's own.
  if (object->isWidgetType() && object->property(kChildrenProperty).isValid())
    return new ListedChildrenAccessible(static_cast<QWidget*>(object));
  // The names must match the meta-object's, namespace included, and the casts rely on that match:
  // renaming or moving a class requires a change here too.
  if (className == QLatin1String("ui::PictureButton"))
    return new PictureButtonAccessible(static_cast<PictureButton*>(object));
  if (className == QLatin1String("ui::ButtonPair"))
    return new ButtonPairAccessible(static_cast<ButtonPair*>(object));
  if (className == QLatin1String("ui::Label")) return new LabelAccessible(static_cast<Label*>(object));
  if (className == QLatin1String("ui::TrackBar"))
    return new TrackBarAccessible(static_cast<TrackBar*>(object));
  if (className == QLatin1String("ui::StationListBox"))
    return new StationListAccessible(static_cast<StationListBox*>(object));
  if (className == QLatin1String("ui::StationMenu"))
    return new StationMenuAccessible(static_cast<StationMenu*>(object));
  return nullptr;
}

}  // namespace

void installAccessibility() { QAccessible::installFactory(accessibleFactory); }

// The factory looks at the property when Qt first creates the container's interface, which is then
// cached, so the first call must come before that. Later calls take effect at once, as the adapter
// reads the list each time.
void setAccessibleChildren(QWidget* container, const QObjectList& children) {
  container->setProperty(kChildrenProperty, QVariant::fromValue(children));
  // Tells assistive tools to read the children again. An empty list raises no event, yet it still
  // sets the property, so the container then shows no children.
  if (!children.isEmpty()) {
    QAccessibleEvent reorder(container, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&reorder);
  }
}

}  // namespace ui
