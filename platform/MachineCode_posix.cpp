#include "platform/MachineCode.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QSysInfo>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

// Stand-in for wmic: builds the text Windows would print for this machine, so that the
// machine code and the login's "machineID" look the same as on a Windows computer.

namespace platform {

namespace {

QByteArray readFileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

#if defined(__x86_64__) || defined(__i386__)

// Windows reports the CPUID leaf 1 feature word (EDX) and signature (EAX), in that order.
QByteArray processorIdentifier()
{
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return QByteArray();
    return QByteArray::number(edx, 16).rightJustified(8, '0').toUpper()
        + QByteArray::number(eax, 16).rightJustified(8, '0').toUpper();
}

// One wmic row per processor package, not per core.
int physicalPackages()
{
    QSet<QByteArray> ids;
    const QList<QByteArray> lines = readFileBytes(QStringLiteral("/proc/cpuinfo")).split('\n');
    for (const QByteArray &line : lines) {
        const int colon = line.indexOf(':');
        if (colon < 0 || line.left(colon).trimmed() != "physical id")
            continue;
        ids.insert(line.mid(colon + 1).trimmed());
    }
    return qMax(1, ids.size());
}

#else

// No CPUID here: a stable identifier of the machine in the same 16-digit shape.
QByteArray processorIdentifier()
{
    QByteArray seed = readFileBytes(QStringLiteral("/etc/machine-id")).trimmed();
    if (seed.isEmpty())
        seed = readFileBytes(QStringLiteral("/var/lib/dbus/machine-id")).trimmed();
    if (seed.isEmpty())
        seed = QSysInfo::machineHostName().toUtf8();
    return QCryptographicHash::hash(seed, QCryptographicHash::Md5).left(8).toHex().toUpper();
}

int physicalPackages()
{
    return 1;
}

#endif

}  // namespace

QByteArray processorIdOutput(int timeoutMs)
{
    Q_UNUSED(timeoutMs)  // nothing to wait for here

    const QByteArray header("ProcessorId");
    const QByteArray id = processorIdentifier();
    const int packages = id.isEmpty() ? 0 : physicalPackages();

    // wmic pads every row to the column width plus two spaces and ends rows with
    // "\r\r\n", followed by one empty row.
    const int width = qMax(header.size(), id.size()) + 2;
    const QByteArray rowEnd("\r\r\n");
    QByteArray out = header.leftJustified(width, ' ') + rowEnd;
    for (int i = 0; i < packages; ++i)
        out += id.leftJustified(width, ' ') + rowEnd;
    out += rowEnd;
    return out;
}

}  // namespace platform
