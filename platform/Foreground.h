#pragma once

#include <QtGlobal>

namespace platform {

// Lets the process `pid` bring its window to the front. Windows keeps the foreground for
// the program the user started last: a launcher that hands over to an earlier one must
// pass that right on, or the earlier one's window only flashes in the taskbar. Other
// systems leave this to the window manager.
void allowToComeForward(qint64 pid);

}  // namespace platform
