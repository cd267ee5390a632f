#include "platform/MachineCode.h"

#include <QProcess>
#include <QStringList>

#include <vector>

#include <windows.h>

namespace platform {

namespace {

// wmic prints one row per processor package (socket), not per core.
int physicalPackages()
{
    DWORD length = 0;
    GetLogicalProcessorInformationEx(RelationProcessorPackage, nullptr, &length);
    if (length == 0)
        return 1;
    std::vector<char> buffer(length);
    auto *first = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX *>(buffer.data());
    if (!GetLogicalProcessorInformationEx(RelationProcessorPackage, first, &length))
        return 1;
    int packages = 0;
    for (DWORD offset = 0; offset < length;) {
        const auto *entry = reinterpret_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX *>(buffer.data() + offset);
        if (entry->Relationship == RelationProcessorPackage)
            ++packages;
        if (entry->Size == 0)
            break;
        offset += entry->Size;
    }
    return packages > 0 ? packages : 1;
}

QByteArray wmicOutput(int timeoutMs)
{
    QProcess process;
    // wmic reads its standard input until it ends before it answers: give it none.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral("wmic"),
                  QStringList{QStringLiteral("CPU"), QStringLiteral("get"), QStringLiteral("ProcessorId")},
                  QIODevice::ReadOnly);
    // A missing or hanging wmic only leaves the machine code to CPUID; the caller goes on.
    process.waitForFinished(timeoutMs);
    // Leaving this function destroys the process object, which kills a command still running.
    return process.readAllStandardOutput();
}

}  // namespace

QByteArray processorIdOutput(int timeoutMs)
{
    const QByteArray output = wmicOutput(timeoutMs);
    if (carriesProcessorId(output))
        return output;
    const QByteArray id = cpuidProcessorId();
    return wmicListing(id, id.isEmpty() ? 0 : physicalPackages());
}

}  // namespace platform
