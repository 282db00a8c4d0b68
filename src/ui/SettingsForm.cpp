#include "ui/SettingsForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

#include "ui/Accessibility.h"

namespace ui {

namespace {

constexpr int kTopPanelHeight = 55;
constexpr int kBottomPanelHeight = 52;
constexpr int kButtonMargin = 8;
constexpr int kButtonWidth = 97;
constexpr int kButtonHeight = kBottomPanelHeight - 2 * kButtonMargin;
constexpr int kVersionRightEdge = 425;

QFont faceOfSize(int pixelSize, bool bold = false) {
  QFont font(QStringLiteral("Myriad Pro"));
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  return font;
}

QWidget* filledArea(QWidget* parent, const QRect& geometry, const QColor& colour) {
  auto* area = new QWidget(parent);
  area->setGeometry(geometry);
  area->setAutoFillBackground(true);
  QPalette palette = area->palette();
  palette.setColor(QPalette::Window, colour);
  area->setPalette(palette);
  return area;
}

// Only a focused button reacts to Enter, so neither may become the dialog's (auto) default.
QPushButton* plainButton(QWidget* parent, const QString& text, int left, bool bold) {
  auto* button = new QPushButton(text, parent);
  button->setAutoDefault(false);
  button->setDefault(false);
  button->setGeometry(left, kButtonMargin, kButtonWidth, kButtonHeight);
  button->setFont(faceOfSize(16, bold));
  return button;
}

}  // namespace

TSettingsForm::TSettingsForm(const QStringList& deviceNames, const QString& version, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  // Before anything asks for the dialog's interface.
  installAccessibility();
  setAccessibleChildren(this, {});
  setObjectName(QStringLiteral("SettingsForm"));
  setWindowTitle(QStringLiteral("lumoFM.radio"));
  setFixedSize(kClientWidth, kClientHeight);
  setFont(faceOfSize(16));
  // A screen reader names the dialog by its caption rather than by the window title.
  setAccessibleName(QStringLiteral("Настройки"));

  const QColor lineColour(160, 160, 160);

  TopPanel = filledArea(this, {0, 0, kClientWidth, kTopPanelHeight}, Qt::white);
  TopPanel->setObjectName(QStringLiteral("TopPanel"));
  TopPanelCaption = new QLabel(QStringLiteral("Настройки"), TopPanel);
  TopPanelCaption->setGeometry(0, 0, kClientWidth, kTopPanelHeight);
  TopPanelCaption->setAlignment(Qt::AlignCenter);
  TopPanelCaption->setFont(faceOfSize(24));
  TopLineShape = filledArea(this, {0, kTopPanelHeight, kClientWidth, 2}, lineColour);

  AutostartCheckBox = new QCheckBox(QStringLiteral("Запускать радио при старте Windows"), this);
  AutostartCheckBox->setObjectName(QStringLiteral("AutostartCheckBox"));
  AutostartCheckBox->setGeometry(8, 72, 281, AutostartCheckBox->sizeHint().height());

  SoundCardLabel = new QLabel(QStringLiteral("Звуковая карта"), this);
  SoundCardLabel->setObjectName(QStringLiteral("SoundCardLabel"));
  SoundCardLabel->move(8, 112);
  SoundCardLabel->adjustSize();

  // Position k is device number k, which is also what the store keeps: no mapping table.
  SoundCardComboBox = new QComboBox(this);
  SoundCardComboBox->setObjectName(QStringLiteral("SoundCardComboBox"));
  SoundCardComboBox->setEditable(false);
  SoundCardComboBox->addItem(QStringLiteral("[По умолчанию]"));
  SoundCardComboBox->addItems(deviceNames);
  SoundCardComboBox->setGeometry(136, 109, 289, SoundCardComboBox->sizeHint().height());
  // The label names the list for assistive technology.
  SoundCardLabel->setBuddy(SoundCardComboBox);

  // Spans the list's width so that its right-aligned text ends where the list does.
  VersionLabel = new QLabel(QStringLiteral("v") + version, this);
  VersionLabel->setObjectName(QStringLiteral("VersionLabel"));
  VersionLabel->setTextFormat(Qt::PlainText);
  VersionLabel->setFont(faceOfSize(13));
  VersionLabel->setForegroundRole(QPalette::Shadow);
  VersionLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);
  VersionLabel->setGeometry(136, 292, kVersionRightEdge - 136, VersionLabel->sizeHint().height());

  const int bottomTop = kClientHeight - kBottomPanelHeight;
  BottomLineShape = filledArea(this, {0, bottomTop - 1, kClientWidth, 1}, lineColour);
  BottomPanel = filledArea(this, {0, bottomTop, kClientWidth, kBottomPanelHeight}, Qt::white);
  BottomPanel->setObjectName(QStringLiteral("BottomPanel"));
  OKButton = plainButton(BottomPanel, QStringLiteral("OK"), kButtonMargin, true);
  OKButton->setObjectName(QStringLiteral("OKButton"));
  // OK's right margin is the gap; Отмена adds no left margin of its own.
  CancelButton = plainButton(BottomPanel, QStringLiteral("Отмена"), 2 * kButtonMargin + kButtonWidth, false);
  CancelButton->setObjectName(QStringLiteral("CancelButton"));
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

  VersionLabel->setAccessibleDescription(QStringLiteral("Версия программы"));
  // The dividing lines are left out.
  setAccessibleChildren(
      this, {TopPanel, AutostartCheckBox, SoundCardLabel, SoundCardComboBox, VersionLabel, BottomPanel});

  setTabOrder(OKButton, CancelButton);
  setTabOrder(CancelButton, AutostartCheckBox);
  setTabOrder(AutostartCheckBox, SoundCardComboBox);
  OKButton->setFocus();
}

void TSettingsForm::keyPressEvent(QKeyEvent* event) {
  // Reaches here only when the focused control did not take the key.
  if (event->matches(QKeySequence::Cancel)) {
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button && button->isEnabled()) {
      button->click();
      event->accept();
    } else {
      event->ignore();
    }
    return;
  }
  QDialog::keyPressEvent(event);
}

// Centred on the desktop at every opening, like a freshly created dialog.
void TSettingsForm::showEvent(QShowEvent* event) {
  if (!event->spontaneous()) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame = frameGeometry();
      frame.moveCenter(screen->geometry().center());
      move(frame.topLeft());
    }
  }
  QDialog::showEvent(event);
}

}  // namespace ui
