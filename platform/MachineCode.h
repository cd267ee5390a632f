#pragma once

#include <QByteArray>

namespace platform {

// What "wmic CPU get ProcessorId" writes to its standard output, undecoded: the header
// word "ProcessorId", then one identifier per physical processor. Waits at most
// timeoutMs for the command; whatever arrived by then is returned (possibly nothing).
QByteArray processorIdOutput(int timeoutMs);

}  // namespace platform
