// Links Qt as the player does: shows a widget through the windows platform plugin and saves what it
// drew, and downloads from the address given through Qt Network; checks that TLS is Windows' own.
#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPixmap>
#include <QSslSocket>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  int failures = 0;
  auto check = [&](bool ok, const QString& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", qPrintable(what));
    failures += ok ? 0 : 1;
  };
  const QStringList args = app.arguments();
  check(app.platformName() == "windows", "platform plugin: " + app.platformName());

  QLabel label(QString::fromUtf8("Слушателей: 42"));
  label.resize(240, 60);
  label.show();
  QEventLoop wait;
  QTimer::singleShot(500, &wait, &QEventLoop::quit);
  wait.exec();
  const QPixmap shot = label.grab();
  check(!shot.isNull() && shot.width() == 240,
        QString("widget drawn, %1x%2").arg(shot.width()).arg(shot.height()));
  if (args.size() > 2) check(shot.save(args.at(2), "BMP"), "saved " + args.at(2));

  const QStringList backends = QSslSocket::availableBackends();
  check(backends.contains("schannel") && QSslSocket::supportsSsl(), "TLS backends: " + backends.join(' '));

  if (args.size() > 1) {
    QNetworkAccessManager net;
    QNetworkReply* reply = net.get(QNetworkRequest(QUrl(args.at(1))));
    QObject::connect(reply, &QNetworkReply::finished, &wait, &QEventLoop::quit);
    QTimer::singleShot(20000, &wait, &QEventLoop::quit);
    wait.exec();
    check(reply->isFinished() && reply->readAll() == "lumofm stack check\n",
          "Qt Network fetched " + args.at(1) + " " + reply->errorString());
  }
  std::printf(failures ? "Qt: %d FAILED\n" : "Qt: ok\n", failures);
  return failures ? 1 : 0;
}
