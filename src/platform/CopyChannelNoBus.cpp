// Systems without a session bus (Windows): the bus channel is never usable, and the local socket
// (a named pipe there) is the only way between copies.
#include "platform/CopyChannel.h"

namespace platform {

namespace {

class NoBusChannel final : public CopyChannel {
 public:
  Claim claim(Handler) override { return Claim::kUnavailable; }
  bool send(const QString&, int) override { return false; }
};

}  // namespace

std::unique_ptr<CopyChannel> makeBusChannel(const QString&, BusConnection) {
  return std::make_unique<NoBusChannel>();
}

}  // namespace platform
