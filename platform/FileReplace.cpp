#include "platform/FileReplace.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>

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

namespace {

// A file that a replace moved aside: its name is one asideName() makes, and it lies
// beside a file of the original name (the one that replaced it).
bool isLeftover(const QFileInfo &leftover)
{
    const QString original = replacedFileName(leftover.fileName());
    return !original.isEmpty() && leftover.isFile() && !leftover.isSymLink()
        && QFileInfo(leftover.dir(), original).isFile();
}

// Removes one leftover, read-only or not.
bool removeLeftover(const QFileInfo &leftover)
{
    if (!isLeftover(leftover))
        return false;
    QFile file(leftover.filePath());
    file.setPermissions(file.permissions() | QFileDevice::WriteOwner);
    return file.remove();
}

// Writes the leftovers still in use (relative to `folder`), or removes the list when
// there are none.
void keepLeftoverList(const QString &folder, const QStringList &remaining)
{
    const QString list = leftoverListPath(folder);
    if (remaining.isEmpty()) {
        QFile::remove(list);
        return;
    }
    QSaveFile file(list);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(remaining.join(QLatin1Char('\n')).toUtf8() + '\n');
        file.commit();
    }
}

} // namespace

QString leftoverListPath(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral(".replaced-leftovers"));
}

int removeReplacedLeftovers(const QString &folder)
{
    if (folder.isEmpty())
        return 0;
    const QDir root(folder);
    int removed = 0;
    QStringList remaining;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo leftover = it.fileInfo();
        if (removeLeftover(leftover))
            ++removed;
        else if (isLeftover(leftover))
            remaining << root.relativeFilePath(leftover.filePath());  // still in use
    }
    keepLeftoverList(folder, remaining);
    return removed;
}

int removeListedLeftovers(const QString &folder)
{
    if (folder.isEmpty())
        return 0;
    QFile list(leftoverListPath(folder));
    if (!list.open(QIODevice::ReadOnly))
        return 0;  // the everyday case: the last install left nothing behind
    const QDir root(folder);
    int removed = 0;
    QStringList remaining;
    for (const QByteArray &line : list.readAll().split('\n')) {
        const QString relative = QString::fromUtf8(line);
        // Only names under the folder: the list lies in the install folder, like anything else there.
        if (relative.isEmpty() || QDir::isAbsolutePath(relative) || QDir::cleanPath(relative).startsWith(QLatin1String("..")))
            continue;
        const QFileInfo leftover(root.filePath(QDir::cleanPath(relative)));
        if (!leftover.exists())
            continue;
        if (removeLeftover(leftover))
            ++removed;
        else if (isLeftover(leftover))
            remaining << QDir::cleanPath(relative);  // still in use
    }
    list.close();
    keepLeftoverList(folder, remaining);
    return removed;
}

}  // namespace platform
