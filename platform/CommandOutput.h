#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// The text of a command's output: UTF-16 when it starts with a byte-order mark (wmic
// writes so when its output is a file, and some builds always do), otherwise the local
// 8-bit code page.
QString decodeCommandOutput(const QByteArray &output);

}  // namespace platform
