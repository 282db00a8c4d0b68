#pragma once

#include <QString>
#include <functional>
#include <memory>

namespace platform {

// One way for copies of the program to find each other: the copy that runs holds a per-user place
// named after `key`, and a later start sends it one short request there.
//
// Thread ownership: UI thread. Requests reach the running copy through its event loop, on that thread.
class CopyChannel {
 public:
  enum class Claim {
    kHeld,          // this process holds the place now; requests reach the handler
    kOtherRunning,  // a live copy holds it
    kUnavailable,   // this way cannot be used here (no session bus, no private folder)
  };
  using Handler = std::function<void(const QString& request)>;

  virtual ~CopyChannel() = default;
  // Tries to take the place. A place left by a copy that died is taken over.
  virtual Claim claim(Handler handler) = 0;
  // Hands `request` to the copy that holds the place and waits for it to acknowledge; false when
  // nobody took it (the holder ended meanwhile, or does not answer within `timeoutMs`).
  virtual bool send(const QString& request, int timeoutMs) = 0;
};

enum class BusConnection {
  kShared,  // the process's session bus connection; it stops working once its application object ends
  kOwn,     // a connection of the channel's own, closed with the channel, for an application object
            // that ends before the program does
};

// The per-user D-Bus session bus: the running copy owns a bus name; the bus frees it when the copy's
// connection ends, however the copy ended.
std::unique_ptr<CopyChannel> makeBusChannel(const QString& key,
                                            BusConnection connection = BusConnection::kShared);

// A local socket in the user's runtime folder ($XDG_RUNTIME_DIR, else a private folder under the
// temp folder), guarded by a lock the system releases when the holder ends, so that a socket file
// left by a killed copy is recognised as stale and replaced.
std::unique_ptr<CopyChannel> makeSocketChannel(const QString& key);

}  // namespace platform
