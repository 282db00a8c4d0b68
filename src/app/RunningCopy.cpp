/*
 * Turns the command line into one request and settles which process acts on it. start() claims a
 * fresh set of channels: if none reports another holder, held_ keeps the set and this process is
 * the player; otherwise the request travels as a short word over the channel that reported one. In
 * the player, claimed channels bring such words to deliver(), which calls the handler or queues
 * the request in pending_ until setHandler() runs.
 */
#include "app/RunningCopy.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QThread>

#include "platform/CopyChannel.h"

namespace app {

namespace {

// These words are what passes between processes, and deliver() compares against the same literals,
// so both must change together.
QString requestName(StartRequest request) {
  switch (request) {
    case StartRequest::kSettings:
      return QStringLiteral("settings");
    case StartRequest::kQuit:
      return QStringLiteral("quit");
    case StartRequest::kShow:
      break;
  }
  return QStringLiteral("show");
}

}  // namespace

CommandLine parseCommandLine(const QStringList& arguments) {
  CommandLine line;
  bool requested = false;
  for (const QString& argument : arguments) {
    if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
      line.help = true;
    } else if (argument == QLatin1String("--version")) {
      line.version = true;
    } else if (argument == QLatin1String("--settings") || argument == QLatin1String("--quit")) {
      const StartRequest request =
          argument == QLatin1String("--quit") ? StartRequest::kQuit : StartRequest::kSettings;
      // The same option twice is accepted; "--settings --quit" stops here with the rest unread.
      // The requested flag is needed because the default kShow would differ from the first option
      // given.
      if (requested && request != line.request) {
        line.error = QStringLiteral("--settings and --quit cannot be given together");
        return line;
      }
      line.request = request;
      requested = true;
    } else {
      line.ignored << argument;
    }
  }
  return line;
}

QString ignoredLine(const CommandLine& line) {
  if (line.ignored.isEmpty()) return {};
  QString names = line.ignored.join(QLatin1Char(' '));
  // An argument may hold a line break; the message stays one line.
  for (QChar& c : names) {
    if (c.category() == QChar::Other_Control) c = QLatin1Char('?');
  }
  return QStringLiteral("lumofm: ignored on the command line: %1").arg(names);
}

QString usageText() {
  return QStringLiteral(
      "Usage: lumoFM.radio [--settings | --quit]\n"
      "  (none)      start the player; when it already runs, show its window\n"
      "  --settings  open the settings of the running player (starting it first when needed)\n"
      "  --quit      end the running player\n"
      "  --help      show this text\n"
      "  --version   show the version\n");
}

QString RunningCopy::keyFor(const std::filesystem::path& executable,
                            const std::filesystem::path& settingsFile) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(QByteArray::fromStdString(executable.parent_path().string()));
  // The separator keeps the pair unambiguous: without it "/a" with "/b/x" and "/a/b" with "/x"
  // would hash the same bytes. Paths are hashed as given, so two spellings of one folder yield
  // different keys.
  hash.addData(QByteArrayView("\n", 1));
  hash.addData(QByteArray::fromStdString(settingsFile.string()));
  // 64 bits tell installations apart; the name stays short enough for a socket path.
  return QString::fromLatin1(hash.result().left(8).toHex());
}

RunningCopy::RunningCopy(const QString& key, Lifetime lifetime)
    : RunningCopy([key, lifetime] {
        std::vector<std::unique_ptr<platform::CopyChannel>> channels;
        // The process's shared bus connection does not work any more once the application object it
        // was made under has ended: a hand-over uses one of its own and closes it.
        channels.push_back(platform::makeBusChannel(key, lifetime == Lifetime::kPlayer
                                                             ? platform::BusConnection::kShared
                                                             : platform::BusConnection::kOwn));
        channels.push_back(platform::makeSocketChannel(key));
        return channels;
      }) {}

RunningCopy::RunningCopy(ChannelFactory channels) : makeChannels_(std::move(channels)) {}

RunningCopy::~RunningCopy() = default;

RunningCopy::Outcome RunningCopy::start(StartRequest request, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    std::vector<std::unique_ptr<platform::CopyChannel>> channels = makeChannels_();
    std::unique_ptr<platform::CopyChannel> other;
    for (std::unique_ptr<platform::CopyChannel>& channel : channels) {
      // The callback holds this object's address, one reason copying is deleted. The first channel
      // that finds another holder ends the search, and the channels after it stay unclaimed.
      if (channel->claim([this](const QString& r) { deliver(r); }) ==
          platform::CopyChannel::Claim::kOtherRunning) {
        other = std::move(channel);
        break;
      }
    }
    if (!other) {
      held_ = std::move(channels);
      return Outcome::kFirst;
    }
    // The channel in other was moved out of the vector, so it survives this and can still send.
    channels.clear();  // lets go of what this attempt took
    const qint64 left = timeoutMs - clock.elapsed();
    if (left <= 0) return Outcome::kNoAnswer;
    // Only the remaining time is granted: with 60000 ms allowed and 1500 spent, send() gets 58500.
    if (other->send(requestName(request), static_cast<int>(left))) return Outcome::kForwarded;
    // The holder ended meanwhile (its place is free now), or does not answer: try again while there
    // is time.
    if (clock.elapsed() >= timeoutMs) return Outcome::kNoAnswer;
    // The pause keeps the retries from spinning. The next round claims before it looks at the
    // clock, so a place freed during the pause still makes this process the player.
    QThread::msleep(50);
  }
}

void RunningCopy::setHandler(std::function<void(StartRequest)> handler) {
  handler_ = std::move(handler);
  std::vector<StartRequest> pending;
  // Emptying pending_ before the loop means a handler that calls setHandler() again neither
  // repeats requests nor disturbs the iteration.
  pending.swap(pending_);
  for (StartRequest request : pending) handler_(request);
}

void RunningCopy::deliver(const QString& request) {
  StartRequest parsed;
  if (request == QLatin1String("show"))
    parsed = StartRequest::kShow;
  else if (request == QLatin1String("settings"))
    parsed = StartRequest::kSettings;
  else if (request == QLatin1String("quit"))
    parsed = StartRequest::kQuit;
  else
    return;  // from a newer or foreign copy: nothing to do
  if (handler_)
    handler_(parsed);
  else
    pending_.push_back(parsed);
}

}  // namespace app
