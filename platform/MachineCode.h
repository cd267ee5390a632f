#pragma once

#include <QByteArray>

namespace platform {

// What "wmic CPU get ProcessorId" writes to its standard output, undecoded: the header
// word "ProcessorId", then one identifier per physical processor. Waits at most
// timeoutMs for the command; whatever arrived by then is returned. Where wmic is
// missing or says nothing usable (Windows 11 no longer installs it), and on systems
// without it, the same text is built from the processor's CPUID leaf 1, which is what
// wmic reports.
QByteArray processorIdOutput(int timeoutMs);

// ---- shared by the Windows code and its stand-in; pure, tested everywhere ----

// Whether wmic's output names at least one processor identifier under its header.
bool carriesProcessorId(const QByteArray &wmicOutput);

// The identifier wmic gives for this processor: CPUID leaf 1's feature word (EDX) and
// signature (EAX) as 16 upper-case hexadecimal digits. Empty where there is no CPUID.
QByteArray cpuidProcessorId();

// wmic's layout for `packages` rows of the same identifier: every row padded to the
// column width plus two spaces and ended by "\r\r\n", then one empty row.
QByteArray wmicListing(const QByteArray &processorId, int packages);

}  // namespace platform
