#pragma once

#include <QString>

class QFileDevice;

namespace platform {

// Renames source to target in one step, replacing target when it exists: a reader of
// target sees either the old file or the new one, never a mixture or nothing.
bool replaceFile(const QString &source, const QString &target);

// The same, for files that may be in use: on Windows a running executable or a loaded
// library cannot be overwritten, so it is renamed aside first and removed once it is
// free. False with the reason in `error` when `target` was left as it was.
bool replaceFile(const QString &source, const QString &target, QString *error);

// Pushes a written file's data to the disk, so that a rename that follows never leaves
// an empty file behind after a power cut. True when the device has no native handle.
bool syncToDisk(QFileDevice &file);

}  // namespace platform
