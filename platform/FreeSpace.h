#pragma once

#include <QString>
#include <QtGlobal>

namespace platform {

// Bytes that the current user may still write on the volume holding the existing
// folder `path`, or -1 when that cannot be told. The folder itself is asked, not a
// mount table: inside a chroot or a container the mount table describes another tree.
qint64 freeBytesAt(const QString &path);

// Whether the file operation that failed last on this thread failed for want of space
// (or of quota): the framework's file errors do not always say so.
bool lastErrorWasDiskFull();

}  // namespace platform
