#pragma once

#include <QByteArray>

namespace platform {

// The list of running processes as text in the local 8-bit code page, one process per
// line, each line naming the process's executable: the output of "tasklist" on Windows.
// Waits at most timeoutMs for the listing; whatever arrived by then is returned.
QByteArray processListOutput(int timeoutMs);

}  // namespace platform
