#include "platform/MachineCode.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QSysInfo>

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

QByteArray processorIdentifier()
{
    return cpuidProcessorId();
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

    const QByteArray id = processorIdentifier();
    return wmicListing(id, id.isEmpty() ? 0 : physicalPackages());
}

}  // namespace platform
