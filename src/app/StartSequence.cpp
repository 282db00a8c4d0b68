/*
 * Runs the start-up's steps in a fixed order on a worker thread and collects their results in
 * outcome_. run() opens the settings, then halts in waitToProceed() until proceed() or the
 * destructor wakes it. outcome() lets it go on, joins the thread and moves the results out; that
 * join is why outcome_ and ran_ need no lock.
 */
#include "app/StartSequence.h"

#include <system_error>

#include "directory/DirectoryClient.h"
#include "directory/KeyFile.h"
#include "net/HttpClient.h"
#include "platform/StartTrace.h"
#include "playback/AudioLibrary.h"
#include "playback/AudioOutput.h"
#include "settings/IniFile.h"

namespace app {

StartSequence::StartSequence(Inputs inputs) : inputs_(std::move(inputs)) {
  // Made before the thread, which uses it without a null test; if this throws, there is no thread
  // to join.
  outcome_.http = std::make_unique<net::HttpClient>();
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // outcome() runs the steps itself.
  }
}

StartSequence::~StartSequence() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  changed_.notify_all();
  // Once outcome() has joined the thread, outcome_.http has been moved out and is null, so the
  // cancel below must not be reached.
  if (!thread_.joinable()) return;
  // The program ends during its start: a request still running is not waited for.
  outcome_.http->cancel();
  thread_.join();
}

void StartSequence::proceed() {
  {
    std::lock_guard lock(mutex_);
    proceeding_ = true;
  }
  changed_.notify_all();
}

bool StartSequence::waitToProceed() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return proceeding_ || cancelled_; });
  return !cancelled_;
}

StartSequence::Outcome StartSequence::outcome() {
  // Without this the join would wait forever on a thread halted in waitToProceed(). When run() is
  // called here instead, it passes that gate at once.
  proceed();
  if (thread_.joinable()) {
    thread_.join();
  } else if (!ran_) {
    run();
  }
  return std::move(outcome_);
}

void StartSequence::run() {
  ran_ = true;
  Outcome& out = outcome_;
  playback::AudioLibrary& audio = *inputs_.audio;
  auto fail = [&](Step step) {
    out.failed = step;
    // Read on the thread of the failed step, and before `output` is destroyed on return.
    out.audioError = audio.ErrorGetCode();
  };
  try {
    out.settings = inputs_.openSettings();
    out.storedDevice = out.settings->ReadInteger("settings", "device", 0);
  } catch (const std::exception&) {
    out.failed = Step::kSettings;
    out.settingsError = std::current_exception();
    // ReadInteger may throw with the store already open; a failed outcome carries none.
    out.settings.reset();
    return;
  }
  if (!waitToProceed()) {
    out.failed = Step::kCancelled;
    return;
  }
  playback::AudioOutput output(audio);
  switch (output.start(out.storedDevice)) {
    case playback::AudioOutput::StartResult::kWrongVersion:
      return fail(Step::kVersion);
    case playback::AudioOutput::StartResult::kNoOutput:
      return fail(Step::kOutput);
    case playback::AudioOutput::StartResult::kStarted:
      break;
  }
  platform::tracePoint("output-open");

  // A folder called url.dat is not a key file.
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(inputs_.keyFile, ignored)) return fail(Step::kKeyFile);
  try {
    // An error thrown while reading the key is reported as kDirectory, not kKeyFile, because it
    // lands in the same catch.
    const std::string key = directory::readNetworkKey(inputs_.keyFile);
    out.directory = directory::loadStationDirectory(*out.http, inputs_.directoryBaseUrl, key);
  } catch (const std::exception&) {
    return fail(Step::kDirectory);
  }
  platform::tracePoint("directory");
  out.audioError = audio.ErrorGetCode();
  if (out.directory->stations.size() < 2) return;
  const directory::RadioDescription& first = out.directory->stations.front();
  audio.SetConfigPtr(playback::kConfigNetConnectAhead, first.url.c_str());
  std::vector<std::string> pictures;
  for (const std::string* url : {&first.adPhone, &first.adLogo}) {
    if (!url->empty()) pictures.push_back(*url);
  }
  out.http->fetchAhead(pictures);
}

}  // namespace app
