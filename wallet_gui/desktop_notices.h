// The desktop's notifications: the freedesktop Notifications service on the
// session's D-Bus, which every Linux desktop runs. Interface thread only.
#pragma once

#include "wallet_core/book/news.h"

namespace gui {

// Sends n to the desktop's notification service and returns at once: no
// answer is waited for, and none comes back to the wallet. Without a session
// bus (none in the environment) nothing is sent and nothing is started.
void notify_desktop(const wallet::Notice& n);

}  // namespace gui
