#pragma once

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QWidget;

namespace ui {

// The settings dialog: the autostart check box, the sound-card list and the program's version.
// It decides nothing. The device list and the version label are filled once, here; the owner sets the
// controls from the stored values before each exec() and reads them back after an Accepted result.
// exec() returns Accepted for "OK" and Rejected for "Отмена" or the close box. Neither button is the
// default: Enter presses only a focused button and Escape is ignored. UI thread only.
class TSettingsForm : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 434;
  static constexpr int kClientHeight = 370;

  // deviceNames: the audio library's devices 1, 2, … in order; list position k is device number k.
  // version: shown after a "v"; empty when the version is unknown.
  TSettingsForm(const QStringList& deviceNames, const QString& version, QWidget* parent = nullptr);

  QWidget* TopPanel = nullptr;
  QLabel* TopPanelCaption = nullptr;
  QWidget* TopLineShape = nullptr;
  QCheckBox* AutostartCheckBox = nullptr;
  QLabel* SoundCardLabel = nullptr;
  QComboBox* SoundCardComboBox = nullptr;
  QLabel* VersionLabel = nullptr;
  QWidget* BottomLineShape = nullptr;
  QWidget* BottomPanel = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
};

}  // namespace ui
