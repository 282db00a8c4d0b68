#pragma once

#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace platform {
class CopyChannel;
}

namespace app {

// What a start of the program asks for.
enum class StartRequest {
  kShow,      // no option: play, or bring the running player's window back
  kSettings,  // --settings: the settings dialog
  kQuit,      // --quit: end the running player
};

struct CommandLine {
  StartRequest request = StartRequest::kShow;
  bool help = false;
  bool version = false;
  QStringList ignored;  // arguments that are none of the options above
  QString error;        // not empty: the command line cannot be used
};

// The options after the program's name. Anything else is ignored: the player takes nothing from its
// command line but the options above.
CommandLine parseCommandLine(const QStringList& arguments);
// The text --help prints.
QString usageText();
// The one line of standard error that names the ignored arguments; empty when none was.
QString ignoredLine(const CommandLine& line);

// One player per installation: the first start from a folder plays; a later start from the same
// folder, with the same settings place, hands its request to the copy that runs and ends. Copies from
// other folders, whose settings are others too, do not see each other.
//
// Thread ownership: UI thread; requests of later starts arrive through the event loop.
class RunningCopy {
 public:
  enum class Outcome {
    kFirst,      // nobody else runs: this process is the player
    kForwarded,  // the running copy has the request
    kNoAnswer,   // a copy runs but did not take the request in time
  };
  using ChannelFactory = std::function<std::vector<std::unique_ptr<platform::CopyChannel>>()>;

  // The name copies of one installation share: the program's folder and the settings file.
  static QString keyFor(const std::filesystem::path& executable, const std::filesystem::path& settingsFile);

  // Which application object the copy's requests are handled under.
  enum class Lifetime {
    kPlayer,    // the player's own, for the whole run
    kHandOver,  // one made only to hand a request over, ended before the player's would be made
  };

  // The session bus first, a local socket beside it (a copy started without the bus still finds one
  // started with it).
  explicit RunningCopy(const QString& key, Lifetime lifetime = Lifetime::kPlayer);
  // `channels` makes a fresh set of channels for each attempt; for tests.
  explicit RunningCopy(ChannelFactory channels);
  ~RunningCopy();
  RunningCopy(const RunningCopy&) = delete;
  RunningCopy& operator=(const RunningCopy&) = delete;

  // Becomes the player, or hands `request` to the one that runs, waiting at most `timeoutMs` for it.
  Outcome start(StartRequest request, int timeoutMs = 60000);
  // Requests of later starts go to `handler` from now on; any that came earlier are handed over at once.
  void setHandler(std::function<void(StartRequest)> handler);

 private:
  void deliver(const QString& request);

  ChannelFactory makeChannels_;
  std::vector<std::unique_ptr<platform::CopyChannel>> held_;
  std::function<void(StartRequest)> handler_;
  std::vector<StartRequest> pending_;
};

}  // namespace app
