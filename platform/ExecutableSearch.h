#pragma once

#include <QString>

namespace platform {

// Where a program given by bare file name is found: an executable file of that name in
// the launcher's own folder first, then the executable search path. Empty when neither
// has it.
QString findExecutable(const QString &bareName, const QString &launcherDir);

}  // namespace platform
