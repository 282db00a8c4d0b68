/*
 * Builds the main window on a form the caller supplies. setupUi() registers the skin and the
 * accessibility interfaces first, then creates the controls with placeholder texts, sets their
 * focus policy, and only then describes them to screen readers, since that step dereferences the
 * control pointers. The tray icon and its menu come last. Widgets and menu are children of the
 * form, so Qt deletes them with it and the pointers kept here do not own them.
 */
#include "ui/MainWindowUi.h"

#include <QAction>
#include <QBitmap>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

#include "ui/Accessibility.h"
#include "ui/ButtonPair.h"
#include "ui/Label.h"
#include "ui/PictureArea.h"
#include "ui/PictureButton.h"
#include "ui/Skin.h"
#include "ui/StationListBox.h"
#include "ui/StationMenu.h"
#include "ui/TrackBar.h"

// Q_INIT_RESOURCE declares an external function, so it has to expand outside namespace ui; inside,
// the linker would look for a ui:: name that does not exist.
static void initSkinResources() { Q_INIT_RESOURCE(skin); }

namespace ui {

namespace {

PictureButton* pictureButton(QWidget* form, const QString& picture, const QRect& geometry, qreal dpr) {
  auto* button = new PictureButton(form);
  button->setGeometry(geometry);
  button->setPixmap(skinPixmap(picture, dpr));
  return button;
}

}  // namespace

// Needs the finished controls, and makes the reading order independent of the creation order,
// which setupUi() uses for stacking. An empty name is skipped, so a label keeps being read by its
// text, while an empty description is still written.
void MainWindowUi::describeForAssistiveTechnology(QWidget* form) {
  const auto describe = [](QWidget* control, const QString& name, const QString& description) {
    if (!name.isEmpty()) control->setAccessibleName(name);
    control->setAccessibleDescription(description);
  };
  // Labels read as their texts; the description says what the text is.
  describe(CityLabel, {}, QStringLiteral("Радиосеть"));
  describe(UsersCountLabel, {}, QStringLiteral("Сколько человек слушают радиосеть сейчас"));
  // With the text "42" the label reads as "Слушателей: 42"; while it has no text, nothing is read,
  // not even the prefix.
  UsersCountLabel->setSpokenForm(QStringLiteral("Слушателей: %1"));
  describe(CurrentCityLabel, {}, QStringLiteral("Город станции"));
  describe(CurrentFreqLabel, {}, QStringLiteral("Частота станции"));
  describe(SongLabel, {}, QStringLiteral("Песня"));
  describe(DescriptionLabel, {}, QStringLiteral("Состояние"));
  // Buttons are named by what a press does.
  describe(PlayButton, QStringLiteral("Воспроизвести"), QStringLiteral("Радио выключено"));
  describe(PauseButton, QStringLiteral("Пауза"), QStringLiteral("Радио включено"));
  describe(SelectStationButton, QStringLiteral("Выбрать город"), QStringLiteral("Открывает список городов"));
  describe(VolumeTrackBar, QStringLiteral("Громкость"), {});
  describe(HideButton, QStringLiteral("Скрыть окно"),
           QStringLiteral("Окно вернётся по щелчку на значке в области уведомлений"));
  describe(CloseButton, QStringLiteral("Выход"), QStringLiteral("Закрывает радио"));
  describe(StationsListBox, QStringLiteral("Города"), {});

  // In reading order: the network and its listeners, the station, the song and the state, the
  // controls below them, then the window's own buttons. The skin's pictures and the controls that are
  // never shown stay out; so does the pause button, which the pair speaks for.
  auto* playPause = new ButtonPair(PlayButton, PauseButton, form);
  // Replaces the empty list set at the start of setupUi(). The pair is a plain QObject, which is
  // why the list holds objects and not widgets.
  setAccessibleChildren(
      form, {CityLabel, UsersCountLabel, CurrentCityLabel, CurrentFreqLabel, SelectStationButton, SongLabel,
             DescriptionLabel, playPause, VolumeTrackBar, HideButton, CloseButton, StationMenu});
}

void MainWindowUi::setupUi(QWidget* form) {
  // The pictures must be registered before any :/skin/ path is opened.
  initSkinResources();
  // Before the first control, whose interface is made as it is created.
  installAccessibility();
  setAccessibleChildren(form, {});
  const qreal dpr = form->devicePixelRatioF();

  form->setObjectName(QStringLiteral("MainForm"));
  form->setWindowTitle(QStringLiteral("lumo.FM player"));
  form->setFixedSize(kWidth, kHeight);
  form->setContextMenuPolicy(Qt::PreventContextMenu);
  QFont formFont(QStringLiteral("Tahoma"));
  formFont.setPixelSize(11);
  form->setFont(formFont);

  background = skinPixmap(QStringLiteral("background"), dpr);
  // Siblings stack in creation order, so the background comes first; created later, it would cover
  // the controls made before it.
  BackgroundImage = new QLabel(form);
  BackgroundImage->setGeometry(0, 0, kWidth, kHeight);
  BackgroundImage->setPixmap(background);

  SongLabel = new Label(form, {8, 229, 284, 33}, 16, false, Qt::AlignHCenter | Qt::AlignVCenter);
  SongLabel->setText(QStringLiteral("Радио"));
  DescriptionLabel = new Label(form, {8, 276, 284, 18}, 13, false, Qt::AlignHCenter | Qt::AlignTop);
  DescriptionLabel->setWordWrap(true);
  DescriptionLabel->setText(QStringLiteral("Описание"));
  SpeedLabel = new Label(form, {176, 108, 113, 21}, 13, false, Qt::AlignRight | Qt::AlignVCenter);
  SpeedLabel->setText(QStringLiteral("128 КБит/с"));
  // An explicit hide() is needed: showing the form also shows each child that was not hidden this
  // way.
  SpeedLabel->hide();
  // Width 0 is only a start: the label is measured when first shown and grows to the right from x
  // = 8.
  CityLabel = new Label(form, {8, 4, 0, 25}, 20, true, Qt::AlignLeft | Qt::AlignVCenter);
  // Has to precede setText(), which decides from this flag whether a fit is due.
  CityLabel->setFitWidth(true);
  CityLabel->setText(QStringLiteral("Город"));

  PlayButton = pictureButton(form, QStringLiteral("play"), {32, 304, 32, 32}, dpr);
  // Same rectangle as the play button, so whoever shows one must hide the other. With this one
  // hidden, the pair speaks for PlayButton.
  PauseButton = pictureButton(form, QStringLiteral("pause"), {32, 304, 32, 32}, dpr);
  PauseButton->hide();
  CloseButton = pictureButton(form, QStringLiteral("close"), {268, 8, 21, 21}, dpr);
  HideButton = pictureButton(form, QStringLiteral("hide"), {241, 8, 21, 21}, dpr);

  UsersCountLabel = new Label(form, {24, 41, 0, 23}, 19, false, Qt::AlignLeft | Qt::AlignVCenter);
  // No text is set here, so the width stays 0 until the first setText() and the label draws
  // nothing.
  UsersCountLabel->setFitWidth(true);
  UsersCountImage = new QLabel(form);
  UsersCountImage->setGeometry(8, 48, 11, 11);
  UsersCountImage->setPixmap(skinPixmap(QStringLiteral("listeners"), dpr));
  UsersCountImage->hide();

  AdPhoneImage = new PictureArea(form);
  AdPhoneImage->setGeometry(8, 346, 132, 35);
  AdLogoImage = new PictureArea(form);
  AdLogoImage->setGeometry(160, 346, 132, 35);

  CurrentCityLabel = new Label(form, {169, 46, 120, 16}, 13, true, Qt::AlignHCenter | Qt::AlignVCenter);
  CurrentCityLabel->setText(QStringLiteral("Ульяновск"));
  CurrentFreqLabel = new Label(form, {169, 61, 120, 16}, 12, false, Qt::AlignHCenter | Qt::AlignVCenter);
  CurrentFreqLabel->setText(QStringLiteral("103.5 FM"));

  SelectStationButton = pictureButton(form, QStringLiteral("arrow"), {141, 52, 13, 7}, dpr);

  VolumeTrackBar = new TrackBar(form);
  VolumeTrackBar->setGeometry(70, 304, 219, 32);
  VolumeTrackBar->setRange(0, 100);
  VolumeTrackBar->setStep(20);
  // Blocking covers this call alone; later changes of the position emit as usual.
  VolumeTrackBar->blockSignals(true);  // the design position raises no event
  VolumeTrackBar->setPosition(80);
  VolumeTrackBar->blockSignals(false);

  SelectStationSpeedButton = new QWidget(form);
  SelectStationSpeedButton->setGeometry(150, 60, 1, 1);
  SelectStationSpeedButton->hide();

  StationsListBox = new ui::StationListBox(form);
  StationsListBox->setGeometry(8, 86, 72, 24);
  StationsListBox->hide();
  // Inside this struct the member StationMenu hides the class of the same name, so the type needs
  // its ui:: prefix.
  StationMenu = new ui::StationMenu(StationsListBox, form);

  // Only the slider takes the keyboard focus on the window. The pop-up is a window of its own: a
  // policy set on it would reach the list through its focus proxy and take the arrow keys away.
  for (QWidget* child : form->findChildren<QWidget*>()) {
    // findChildren() also returns nested widgets; the parent test leaves those inside other
    // controls alone. A control created after this loop would keep its own focus policy.
    if (child != VolumeTrackBar && child != StationMenu && child->parentWidget() == form) {
      child->setFocusPolicy(Qt::NoFocus);
    }
  }

  describeForAssistiveTechnology(form);

  PopupMenu = new QMenu(form);
  SettingsMenuItem = PopupMenu->addAction(QStringLiteral("Настройки"));
  SeparatorMenuItem = PopupMenu->addSeparator();
  CloseMenuItem = PopupMenu->addAction(QStringLiteral("Выход"));

  TrayIcon = new QSystemTrayIcon(form);
  QIcon trayIcon;
  trayIcon.addPixmap(pngPixmap(QStringLiteral(":/skin/tray.png")));
  // Two sizes in one icon let Qt pick the closer match for the tray's scale.
  trayIcon.addPixmap(pngPixmap(QStringLiteral(":/skin/tray@2x.png")));
  TrayIcon->setIcon(trayIcon);
  TrayIcon->setToolTip(QStringLiteral("Тавенское радио"));
  // The tray icon does not take ownership of the menu; the form does, as its parent.
  TrayIcon->setContextMenu(PopupMenu);
}

}  // namespace ui
