#include "platform/FileReplace.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace platform {

ReplaceStep nextReplaceStep(ReplaceFailure failure, int failedAttempts)
{
    switch (failure) {
    case ReplaceFailure::SharingViolation:
        // A scanner or indexer holding either file lets go within moments; a program
        // that keeps the target open does not, and the target goes aside after all.
        return failedAttempts <= ReplaceRetries ? ReplaceStep::RetrySoon : ReplaceStep::MoveAside;
    case ReplaceFailure::AccessDenied:
        return ReplaceStep::MoveAside;
    case ReplaceFailure::Other:
        break;
    }
    return ReplaceStep::GiveUp;
}

QString asideName(const QString &target, bool plainNameTaken, qint64 msecsSinceEpoch)
{
    const QString plain = target + QStringLiteral(".old");
    return plainNameTaken ? plain + QLatin1Char('-') + QString::number(msecsSinceEpoch) : plain;
}

QString replacedFileName(const QString &fileName)
{
    static const QRegularExpression pattern(QStringLiteral("^(.+)\\.old(-[0-9]+)?$"));
    const QRegularExpressionMatch match = pattern.match(fileName);
    return match.hasMatch() ? match.captured(1) : QString();
}

int removeReplacedLeftovers(const QString &folder)
{
    if (folder.isEmpty())
        return 0;
    int removed = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo leftover = it.fileInfo();
        const QString original = replacedFileName(leftover.fileName());
        // Only beside a file of the original name (the one that replaced it).
        if (original.isEmpty() || !QFileInfo(leftover.dir(), original).isFile())
            continue;
        QFile file(path);
        file.setPermissions(file.permissions() | QFileDevice::WriteOwner);
        if (file.remove())
            ++removed;
    }
    return removed;
}

}  // namespace platform
