/*
 * Shows the program's modal boxes through QMessageBox and shapes their texts. The free functions
 * only build strings for the caller to pass to show(), which adapts CR LF line ends to each of its
 * two outputs.
 */
#include "app/MessageBoxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <cstdio>

namespace app {

void MessageBoxes::beep() { QApplication::beep(); }

void QtMessageBoxes::show(QWidget* owner, const QString& caption, const QString& text, Icon icon) {
  // With "Сбой" and code 2, audioErrorText gives two lines in the box but one here: "Сбой (код
  // ошибки: 2)". replace() changes its string in place, hence the copies.
  std::fprintf(stderr, "lumofm: %s\n",
               qUtf8Printable(QString(text).replace(QLatin1String("\r\n"), QLatin1String(" "))));
  std::fflush(stderr);
  QMessageBox box(icon == Icon::kError ? QMessageBox::Critical : QMessageBox::NoIcon, caption,
                  QString(text).replace(QLatin1String("\r\n"), QLatin1String("\n")), QMessageBox::Ok, owner);
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

bool QtMessageBoxes::ask(QWidget* owner, const QString& text) {
  QMessageBox box(QMessageBox::Question, QString(), text, QMessageBox::Yes | QMessageBox::No, owner);
  box.setTextFormat(Qt::PlainText);
  box.button(QMessageBox::Yes)->setText(QStringLiteral("Да"));
  box.button(QMessageBox::No)->setText(QStringLiteral("Нет"));
  // Enter answers no unless the user has moved to the other button.
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

QString applicationTitle(const QString& executableFileName) {
  const qsizetype dot = executableFileName.indexOf(QLatin1Char('.'));
  const QString name = dot < 0 ? executableFileName : executableFileName.left(dot);
  if (name.isEmpty()) return name;
  return name.left(1) + name.mid(1).toLower();
}

QString errorBoxText(const QString& message) {
  // "Нет сети" ends in a letter and gains the dot; a text ending in "." (46) or "!" (33) stays as
  // it is.
  if (!message.isEmpty() && message.back().unicode() > u'.') return message + QLatin1Char('.');
  return message;
}

QString audioErrorText(const QString& text, int errorCode) {
  return text + QStringLiteral("\r\n(код ошибки: %1)").arg(errorCode);
}

}  // namespace app
