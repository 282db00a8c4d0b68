#pragma once

namespace app {

class TMainForm;

// Offers the player to the desktop's media keys and media controls where the desktop has a way for
// that (MPRIS2 on the session bus); the controls live as long as `form`.
void publishMediaControls(TMainForm* form);

}  // namespace app
