#pragma once

#include <QString>
#include <QtGlobal>

// "12.3 MB": a byte count for status texts.
QString formatByteSize(qint64 bytes);

// Empty when the volume holding `folder` (or its nearest existing parent) has at least
// `bytesNeeded` bytes free, or when that cannot be told; otherwise a status text saying
// how much is needed and how much is free.
QString lackOfSpace(const QString &folder, qint64 bytesNeeded);
