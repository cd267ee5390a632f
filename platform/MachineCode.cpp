#include "platform/MachineCode.h"

#include "platform/CommandOutput.h"

#include <QStringList>

#if defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
#include <intrin.h>
#define HAVE_CPUID_INTRINSIC 1
#elif defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define HAVE_CPUID_HEADER 1
#endif

namespace platform {

bool carriesProcessorId(const QByteArray &wmicOutput)
{
    const QStringList words = decodeCommandOutput(wmicOutput).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return words.size() >= 2 && words.first() == QLatin1String("ProcessorId");
}

QByteArray cpuidProcessorId()
{
    unsigned int eax = 0, edx = 0;
#if defined(HAVE_CPUID_INTRINSIC)
    int registers[4] = {0, 0, 0, 0};
    __cpuid(registers, 0);
    if (registers[0] < 1)
        return QByteArray();
    __cpuid(registers, 1);
    eax = unsigned(registers[0]);
    edx = unsigned(registers[3]);
#elif defined(HAVE_CPUID_HEADER)
    unsigned int ebx = 0, ecx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return QByteArray();
#else
    return QByteArray();
#endif
    return QByteArray::number(edx, 16).rightJustified(8, '0').toUpper()
        + QByteArray::number(eax, 16).rightJustified(8, '0').toUpper();
}

QByteArray wmicListing(const QByteArray &processorId, int packages)
{
    const QByteArray header("ProcessorId");
    const int rows = processorId.isEmpty() ? 0 : packages;
    const int width = qMax(header.size(), processorId.size()) + 2;
    const QByteArray rowEnd("\r\r\n");
    QByteArray out = header.leftJustified(width, ' ') + rowEnd;
    for (int i = 0; i < rows; ++i)
        out += processorId.leftJustified(width, ' ') + rowEnd;
    out += rowEnd;
    return out;
}

}  // namespace platform
