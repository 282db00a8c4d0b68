#pragma once

#include <QString>

class QWidget;

namespace app {

// Where the program's message boxes go. The real one shows modal boxes; tests record them.
class MessageBoxes {
 public:
  enum class Icon { kNone, kError };
  virtual ~MessageBoxes() = default;
  // Modal: returns when the user has closed the box. An empty caption leaves the system's default.
  virtual void show(QWidget* owner, const QString& caption, const QString& text, Icon icon) = 0;
  // A yes/no question; true for yes.
  virtual bool ask(QWidget* owner, const QString& text) = 0;
  // The system's short warning sound.
  virtual void beep();
};

// Modal QMessageBox with an OK button. Every box's text also goes to standard error, so that a user
// who started the program from a terminal (or a script) sees why it ended.
class QtMessageBoxes : public MessageBoxes {
 public:
  void show(QWidget* owner, const QString& caption, const QString& text, Icon icon) override;
  bool ask(QWidget* owner, const QString& text) override;
};

// The application title: the executable's file name cut at its first ".", every character after the
// first in lower case ("lumoFM.radio" gives "lumofm").
QString applicationTitle(const QString& executableFileName);

// The standard error box's text: the message with "." appended when its last character's code is
// above that of ".".
QString errorBoxText(const QString& message);

// Text of an audio error box: the text, CR LF and "(код ошибки: N)".
QString audioErrorText(const QString& text, int errorCode);

}  // namespace app
