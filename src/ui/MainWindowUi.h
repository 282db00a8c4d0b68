#pragma once

#include <QPixmap>

class QWidget;
class QLabel;
class QMenu;
class QAction;
class QSystemTrayIcon;

namespace ui {

class Label;
class PictureButton;
class PictureArea;
class TrackBar;
class StationListBox;
class StationMenu;
class TSettingsForm;

// The main window's controls at their design places, sizes, fonts and initial states, bottom of the
// stacking order first. setupUi() builds them on the form; the form's owner wires their events.
struct MainWindowUi {
  static constexpr int kWidth = 300;
  static constexpr int kHeight = 391;

  QPixmap background;
  QLabel* BackgroundImage = nullptr;
  Label* SongLabel = nullptr;
  Label* DescriptionLabel = nullptr;
  Label* SpeedLabel = nullptr;
  Label* CityLabel = nullptr;
  PictureButton* PlayButton = nullptr;
  PictureButton* PauseButton = nullptr;
  PictureButton* CloseButton = nullptr;
  PictureButton* HideButton = nullptr;
  Label* UsersCountLabel = nullptr;
  QLabel* UsersCountImage = nullptr;
  PictureArea* AdPhoneImage = nullptr;
  PictureArea* AdLogoImage = nullptr;
  Label* CurrentCityLabel = nullptr;
  Label* CurrentFreqLabel = nullptr;
  PictureButton* SelectStationButton = nullptr;
  TrackBar* VolumeTrackBar = nullptr;
  QWidget* SelectStationSpeedButton = nullptr;
  StationListBox* StationsListBox = nullptr;
  ui::StationMenu* StationMenu = nullptr;

  QSystemTrayIcon* TrayIcon = nullptr;
  QMenu* PopupMenu = nullptr;
  QAction* SettingsMenuItem = nullptr;
  QAction* SeparatorMenuItem = nullptr;
  QAction* CloseMenuItem = nullptr;

  void setupUi(QWidget* form);

 private:
  // Names, descriptions and reading order for screen readers.
  void describeForAssistiveTechnology(QWidget* form);
};

}  // namespace ui
