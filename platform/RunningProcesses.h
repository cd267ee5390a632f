#pragma once

#include <QByteArray>

namespace platform {

// The list of running processes as text in the local 8-bit code page, one process per
// line, each line naming the process's executable: the output of "tasklist" on Windows.
// Waits at most timeoutMs for the listing; whatever arrived by then is returned.
//
// `folder` scopes the listing to the programs that lie in that folder (the launcher's
// install folder): elsewhere only processes whose executable, or whose script for a
// script, lies directly in it are listed, so that clients of other installations on
// the same machine (and other launchers' tests running at the same time) do not count.
// An empty `folder` lists every process. On Windows "tasklist" names images, not
// paths: every process of the machine is listed and `folder` is not used.
QByteArray processListOutput(int timeoutMs, const QString &folder);

}  // namespace platform
