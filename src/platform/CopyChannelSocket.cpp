#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include "platform/CopyChannel.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace platform {

namespace {

const QByteArray kAcknowledged = "ok\n";

// Held for the life of the copy that runs; the system lets go of it when the process ends, however
// it ends, so nothing a killed copy leaves behind can look alive.
class ProcessLock {
 public:
  enum class Result { kTaken, kHeldElsewhere, kFailed };
  ProcessLock() = default;
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;
#ifdef _WIN32
  ~ProcessLock() {
    if (handle_) CloseHandle(handle_);
  }
  Result take(const QString& name) {
    const std::wstring mutexName = (QStringLiteral("Local\\") + name).toStdWString();
    handle_ = CreateMutexW(nullptr, FALSE, mutexName.c_str());
    if (!handle_) return Result::kFailed;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      CloseHandle(handle_);
      handle_ = nullptr;
      return Result::kHeldElsewhere;
    }
    return Result::kTaken;
  }

 private:
  HANDLE handle_ = nullptr;
#else
  ~ProcessLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  Result take(const QString& path) {
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return Result::kFailed;
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return Result::kTaken;
    const bool busy = errno == EWOULDBLOCK;
    ::close(fd_);
    fd_ = -1;
    return busy ? Result::kHeldElsewhere : Result::kFailed;
  }

 private:
  int fd_ = -1;
#endif
};

// The folder for the socket and its lock: only this user may enter it.
QString privateFolder() {
#ifdef _WIN32
  return QDir::tempPath();  // named pipes and mutexes do not live in a folder
#else
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  struct stat info {};
  if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) &&
      ::stat(QFile::encodeName(runtime).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
      info.st_uid == ::getuid()) {
    return runtime;
  }
  const QString folder = QDir::tempPath() + QStringLiteral("/lumofm-%1").arg(::getuid());
  const QByteArray path = QFile::encodeName(folder);
  ::mkdir(path.constData(), 0700);
  // Someone else's folder of that name, or one others may write to, is not used.
  if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
      (info.st_mode & 0077) != 0) {
    return {};
  }
  return folder;
#endif
}

class SocketChannel : public CopyChannel {
 public:
  explicit SocketChannel(const QString& key) {
    const QString folder = privateFolder();
    if (folder.isEmpty()) return;
#ifdef _WIN32
    lockName_ = QStringLiteral("lumofm-%1").arg(key);
    socketName_ = lockName_;
#else
    lockName_ = folder + QStringLiteral("/lumofm-%1.lock").arg(key);
    socketName_ = folder + QStringLiteral("/lumofm-%1.socket").arg(key);
#endif
  }

  Claim claim(Handler handler) override {
    if (socketName_.isEmpty()) return Claim::kUnavailable;
    auto lock = std::make_unique<ProcessLock>();
    switch (lock->take(lockName_)) {
      case ProcessLock::Result::kHeldElsewhere:
        return Claim::kOtherRunning;
      case ProcessLock::Result::kFailed:
        return Claim::kUnavailable;
      case ProcessLock::Result::kTaken:
        break;
    }
    // Whatever socket is there now belongs to a copy that has ended: the lock was free.
    QLocalServer::removeServer(socketName_);
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(socketName_)) return Claim::kUnavailable;
    handler_ = std::move(handler);
    QObject::connect(server.get(), &QLocalServer::newConnection, server.get(), [this] { accept(); });
    lock_ = std::move(lock);
    server_ = std::move(server);
    return Claim::kHeld;
  }

  bool send(const QString& request, int timeoutMs) override {
    if (socketName_.isEmpty()) return false;
    QElapsedTimer clock;
    clock.start();
    QLocalSocket socket;
    // The holder listens a moment after it took the lock; a holder that ended frees the lock.
    for (;;) {
      socket.connectToServer(socketName_);
      if (socket.waitForConnected(1000)) break;
      if (clock.elapsed() > 5000 || !lockHeldElsewhere()) return false;
      QThread::msleep(50);
    }
    socket.write(request.toUtf8() + '\n');
    if (!socket.waitForBytesWritten(5000)) return false;
    QByteArray answer;
    while (!answer.endsWith('\n')) {
      const qint64 left = timeoutMs - clock.elapsed();
      if (left <= 0 || !socket.waitForReadyRead(static_cast<int>(left))) return false;
      answer += socket.readAll();
    }
    return answer == kAcknowledged;
  }

 private:
  bool lockHeldElsewhere() const {
    ProcessLock probe;
    return probe.take(lockName_) == ProcessLock::Result::kHeldElsewhere;
  }

  void accept() {
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
      QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
      QObject::connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
        // One short line per connection; anything longer is not ours.
        if (!peer->canReadLine()) {
          if (peer->bytesAvailable() > 256) peer->abort();
          return;
        }
        const QString request = QString::fromUtf8(peer->readLine(256)).trimmed();
        peer->write(kAcknowledged);
        peer->flush();
        peer->disconnectFromServer();
        QMetaObject::invokeMethod(
            server_.get(), [this, request] { handler_(request); }, Qt::QueuedConnection);
      });
    }
  }

  QString lockName_;
  QString socketName_;
  Handler handler_;
  std::unique_ptr<ProcessLock> lock_;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace

std::unique_ptr<CopyChannel> makeSocketChannel(const QString& key) {
  return std::make_unique<SocketChannel>(key);
}

}  // namespace platform
