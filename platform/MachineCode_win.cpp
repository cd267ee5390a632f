#include "platform/MachineCode.h"

#include <QProcess>
#include <QStringList>

namespace platform {

QByteArray processorIdOutput(int timeoutMs)
{
    QProcess process;
    process.start(QStringLiteral("wmic"),
                  QStringList{QStringLiteral("CPU"), QStringLiteral("get"), QStringLiteral("ProcessorId")},
                  QIODevice::ReadWrite);
    // A missing or hanging wmic only leaves the machine code short; the caller goes on.
    process.waitForFinished(timeoutMs);
    // Leaving this function destroys the process object, which kills a command still running.
    return process.readAllStandardOutput();
}

}  // namespace platform
