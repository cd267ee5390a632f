#include "update/PackageInstaller.h"

#include "platform/FileReplace.h"
#include "platform/FreeSpace.h"
#include "update/DiskSpace.h"
#include "update/ZipArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QRandomGenerator>
#include <QThread>
#include <QVector>

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace {

const char ClientProgram[] = "VUZadeDiz.exe";

// Longest name of one folder or file: NAME_MAX bytes on Linux and macOS, 255 UTF-16
// units on Windows.
constexpr int LongestName = 255;

QFileDevice::Permissions permissionsFromMode(int mode)
{
    QFileDevice::Permissions permissions;
    if (mode & 0400) permissions |= QFileDevice::ReadOwner | QFileDevice::ReadUser;
    if (mode & 0200) permissions |= QFileDevice::WriteOwner | QFileDevice::WriteUser;
    if (mode & 0100) permissions |= QFileDevice::ExeOwner | QFileDevice::ExeUser;
    if (mode & 0040) permissions |= QFileDevice::ReadGroup;
    if (mode & 0020) permissions |= QFileDevice::WriteGroup;
    if (mode & 0010) permissions |= QFileDevice::ExeGroup;
    if (mode & 0004) permissions |= QFileDevice::ReadOther;
    if (mode & 0002) permissions |= QFileDevice::WriteOther;
    if (mode & 0001) permissions |= QFileDevice::ExeOther;
    return permissions;
}

QString joinPath(const QString &folder, const QString &relative)
{
    if (relative.isEmpty())
        return folder;
    return folder.endsWith(QLatin1Char('/')) ? folder + relative : folder + QLatin1Char('/') + relative;
}

bool isLink(const QFileInfo &info)
{
    return info.isSymbolicLink() || info.isJunction();
}

bool isInside(const QString &root, const QString &path)
{
    if (path == root)
        return true;
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return path.startsWith(prefix);
}

// A short hidden name of the installer's own in `folder`: ".lz" and six hexadecimal
// digits, then `suffix`. Short, since a name of the longest legal length plus a suffix
// would not fit.
QString hiddenName(const QString &folder, QLatin1String suffix)
{
    return folder + QStringLiteral("/.lz%1").arg(QRandomGenerator::global()->generate() & 0xffffff, 6, 16, QLatin1Char('0'))
        + suffix;
}

// Whether a name is one that placeAll() keeps a replaced file under.
bool isKeptAsideName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^\\.lz[0-9a-f]{6}\\.old$"));
    return pattern.match(name).hasMatch();
}

bool standsThere(const QFileInfo &info)
{
    return info.exists() || info.isSymLink();
}

// Everything the installation has put on disk so far, taken back unless committed:
// temporary files are removed, changed permissions restored, and created folders are
// removed again (deepest first, and only while empty).
class Staging
{
public:
    struct File
    {
        QString temporary;
        QString dest;
        QString relative;
    };

    using Replace = std::function<bool(const QString &, const QString &, QString *)>;

    ~Staging()
    {
        if (committed)
            return;
        for (const File &file : files)
            QFile::remove(file.temporary);
        for (const auto &change : qAsConst(changedPermissions))
            QFile::setPermissions(change.first, change.second);
        for (auto it = createdFolders.crbegin(); it != createdFolders.crend(); ++it)
            QDir().rmdir(*it);
    }

    // Moves every staged file into place, all or nothing: what each one replaces is
    // kept aside until all of them are in place and on the disk. On any failure every
    // replaced file is put back, every new one removed, and false returned with what
    // failed in `error`.
    bool placeAll(const Replace &replace, QString *error)
    {
        QVector<Placed> placed;
        const auto undo = [&](const QString &failure) {
            const QStringList lost = putBack(placed);
            sync.sync();
            *error = lost.isEmpty() ? QStringLiteral("%1（原有文件已恢复）").arg(failure)
                                    : QStringLiteral("%1；未能恢复：%2").arg(failure, lost.join(QStringLiteral("、")));
            return false;
        };
        QSet<QString> folders;
        QSet<QString> dests;
        for (const File &file : qAsConst(files)) {
            dests.insert(file.dest);
            QString reason;
            QString aside;
            if (standsThere(QFileInfo(file.dest))) {
                const QString folder = QFileInfo(file.dest).absolutePath();
                folders.insert(folder);
                for (int attempt = 0; attempt < 16 && (aside.isEmpty() || standsThere(QFileInfo(aside))); ++attempt)
                    aside = hiddenName(folder, QLatin1String(".old"));
                if (!platform::keepAside(file.dest, aside, &reason))
                    return undo(QStringLiteral("无法替换“%1”：%2").arg(file.relative, reason));
            }
            // Listed before the rename: a failed one gets its file back too.
            placed.append({file.dest, aside, file.relative});
            if (!replace(file.temporary, file.dest, &reason))
                return undo(QStringLiteral("无法替换“%1”：%2").arg(file.relative, reason));
        }
        // The new files are on the disk before the old ones are let go.
        if (!sync.sync())
            return undo(QStringLiteral("无法将文件写入磁盘"));
        committed = true;
        for (const Placed &file : qAsConst(placed)) {
            if (!file.aside.isEmpty())
                platform::discardFile(file.aside);
        }
        // What an earlier installation could not remove (on Windows the launcher that
        // was running) goes now.
        for (const QString &folder : qAsConst(folders)) {
            const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
            for (const QString &name : names) {
                const QString path = folder + QLatin1Char('/') + name;
                if (isKeptAsideName(name) && !dests.contains(path))
                    platform::discardFile(path);
            }
        }
        return true;
    }

    // Changes a file's permissions until the end of the installation: a failure puts
    // the old ones back.
    bool changePermissions(const QString &path, QFileDevice::Permissions permissions)
    {
        const QFileDevice::Permissions before = QFile::permissions(path);
        if (!QFile::setPermissions(path, permissions))
            return false;
        changedPermissions.append({path, before});
        return true;
    }

    // Creates `path` and any missing folder above it, remembering what it made.
    bool ensureFolder(const QString &path, const QString &shownName, QString *error)
    {
        // Thousands of files share a few folders: each is looked at once.
        if (knownFolders.contains(path))
            return true;
        QStringList missing;
        QString probe = path;
        while (!QFileInfo(probe).isDir()) {
            if (QFileInfo::exists(probe)) {
                *error = QStringLiteral("无法创建文件夹“%1”：该位置已有同名文件").arg(shownName);
                return false;
            }
            missing.prepend(probe);
            const QString parent = QFileInfo(probe).absolutePath();
            if (parent == probe)
                break;
            probe = parent;
        }
        for (const QString &folder : qAsConst(missing)) {
            if (!QDir().mkdir(folder)) {
                *error = QStringLiteral("无法创建文件夹“%1”").arg(shownName);
                return false;
            }
            createdFolders.append(folder);
        }
        knownFolders.insert(path);
        return true;
    }

    QVector<File> files;
    QStringList createdFolders;
    QSet<QString> knownFolders;
    platform::SyncBatch sync;
    bool committed = false;

private:
    struct Placed
    {
        QString dest;
        QString aside; // empty: nothing stood there before
        QString relative;
    };

    // Undoes placeAll() in reverse order; gives the files that could not be restored
    // (their old content stays in the kept-aside file).
    static QStringList putBack(const QVector<Placed> &placed)
    {
        QStringList lost;
        for (auto it = placed.crbegin(); it != placed.crend(); ++it) {
            // rename() between two links of one file (a failed rename after the
            // hard link) does nothing: the link aside is removed afterwards.
            const bool restored = it->aside.isEmpty()
                ? platform::discardFile(it->dest)
                : platform::replaceFile(it->aside, it->dest, nullptr) && platform::discardFile(it->aside);
            if (!restored)
                lost.append(it->relative);
        }
        return lost;
    }

    QVector<QPair<QString, QFileDevice::Permissions>> changedPermissions;
};

struct PlannedEntry
{
    const ZipEntryInfo *entry;
    QString relative;
    QString dest;
    bool folder;
};

bool isSha256Hex(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    return pattern.match(text).hasMatch();
}

// The SHA-256 of a file in lower-case hexadecimal, empty when it cannot be read.
// libcrypto rather than QCryptographicHash: its SHA-256 uses the processor's SHA
// instructions and is several times faster on a package of a hundred megabytes.
QString sha256OfFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        *error = file.errorString();
        return QString();
    }
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        *error = QStringLiteral("SHA-256 不可用");
        return QString();
    }
    constexpr qint64 chunk = 1024 * 1024;
    const std::unique_ptr<char[]> buffer(new char[chunk]);
    for (;;) {
        const qint64 got = file.read(buffer.get(), chunk);
        if (got < 0) {
            *error = file.errorString();
            return QString();
        }
        if (got == 0)
            break;
        if (EVP_DigestUpdate(context.get(), buffer.get(), size_t(got)) != 1) {
            *error = QStringLiteral("SHA-256 计算失败");
            return QString();
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        *error = QStringLiteral("SHA-256 计算失败");
        return QString();
    }
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

// The status text of a failed write: running out of space says so plainly, since the
// framework's text for it can be "Unknown error".
QString writeErrorText(const QFileDevice &file, const QString &relative)
{
    if (file.error() == QFileDevice::ResourceError || platform::lastErrorWasDiskFull())
        return QStringLiteral("磁盘空间不足，无法写入“%1”").arg(relative);
    return QStringLiteral("无法写入“%1”：%2").arg(relative, file.errorString());
}

// Permission bits as unzip gives them: a stored Unix mode is honoured (the owner keeps
// read and write, so a later update can replace the file); without one a new file is
// readable by all. A replaced file keeps its own bits (the launcher must stay
// executable) and gains execute bits when the entry is executable. The client program
// is always executable: archives made on Windows carry no modes at all.
QFileDevice::Permissions permissionsFor(const PlannedEntry &planned)
{
    const ZipEntryInfo &entry = *planned.entry;
    const QFileInfo existing(planned.dest);
    int mode = 0644;
    if (existing.exists() && !isLink(existing)) {
        const QFileDevice::Permissions current = existing.permissions();
        mode = 0;
        if (current & QFileDevice::ReadOwner) mode |= 0400;
        if (current & QFileDevice::WriteOwner) mode |= 0200;
        if (current & QFileDevice::ExeOwner) mode |= 0100;
        if (current & QFileDevice::ReadGroup) mode |= 0040;
        if (current & QFileDevice::WriteGroup) mode |= 0020;
        if (current & QFileDevice::ExeGroup) mode |= 0010;
        if (current & QFileDevice::ReadOther) mode |= 0004;
        if (current & QFileDevice::WriteOther) mode |= 0002;
        if (current & QFileDevice::ExeOther) mode |= 0001;
        if (entry.executable())
            mode |= 0100 | ((mode & 0044) >> 2);
    } else if (entry.unixPermissions >= 0) {
        mode = (entry.unixPermissions & 0777) | 0600;
    }
    if (planned.relative == QLatin1String(ClientProgram))
        mode |= 0100 | ((mode & 0044) >> 2);
    return permissionsFromMode(mode);
}

// Writes one entry beside its destination and checks it against the archive: its
// CRC-32 as ZipArchive::read() reaches the end, then its length.
bool stageFile(const ZipArchive &archive, const PlannedEntry &planned, Staging &staging,
               const std::atomic_bool *stop, QString *error)
{
    const ZipEntryInfo &entry = *planned.entry;
    // A temporary name of our own in the destination's folder (QTemporaryFile may
    // create an unnamed file on Linux and only fail to name it at the end).
    const QString folder = QFileInfo(planned.dest).absolutePath();
    QFile staged;
    for (int attempt = 0; attempt < 16 && !staged.isOpen(); ++attempt) {
        staged.setFileName(hiddenName(folder, QLatin1String(".part")));
        if (staged.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            break;
        if (staged.error() != QFileDevice::OpenError || !QFileInfo::exists(staged.fileName()))
            break;
    }
    if (!staged.isOpen()) {
        *error = writeErrorText(staged, planned.relative);
        return false;
    }
    staging.files.append({staged.fileName(), planned.dest, planned.relative});

    qint64 written = 0;
    QString writeError;
    QString readError;
    bool oversized = false;
    const bool read = archive.read(entry, [&](const char *data, qint64 length) {
        // The declared size is all the archive may write: an entry that inflates
        // beyond it (a zip bomb) is stopped here, not once the disk is full.
        if (length > entry.size - written) {
            oversized = true;
            return false;
        }
        if (staged.write(data, length) != length) {
            writeError = writeErrorText(staged, planned.relative);
            return false;
        }
        written += length;
        return !(stop && stop->load());
    }, &readError);

    if (oversized) {
        *error = QStringLiteral("文件大小与压缩包记录不符：%1（超过记录的 %2 字节）").arg(planned.relative).arg(entry.size);
        return false;
    }
    if (!writeError.isEmpty()) {
        *error = writeError;
        return false;
    }
    if (stop && stop->load()) {
        *error = QStringLiteral("安装已中止");
        return false;
    }
    if (!read) {
        *error = readError;
        return false;
    }
    if (written != entry.size) {
        *error = QStringLiteral("文件大小与压缩包记录不符：%1（%2 字节，应为 %3 字节）")
                     .arg(planned.relative).arg(written).arg(entry.size);
        return false;
    }

    // Durable before anything is renamed into place: see the sync before the renames.
    if (!staged.flush() || !staging.sync.add(staged)) {
        *error = writeErrorText(staged, planned.relative);
        return false;
    }
    staged.setPermissions(permissionsFor(planned));
    staged.close();
    if (staged.error() != QFileDevice::NoError) {
        *error = writeErrorText(staged, planned.relative);
        return false;
    }
    return true;
}

} // namespace

bool normalisedEntryPath(const QString &stored, QString *relative)
{
    QString path = stored;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char(':')))
        return false;
    QStringList kept;
    const QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &piece : pieces) {
        if (piece == QLatin1String("."))
            continue;
        if (piece == QLatin1String("..")) {
            if (kept.isEmpty())
                return false;
            kept.removeLast();
            continue;
        }
        bool onlyDotsAndBlanks = true;
        for (const QChar c : piece) {
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                return false;
            if (c != QLatin1Char('.') && c != QLatin1Char(' '))
                onlyDotsAndBlanks = false;
        }
        // Windows drops trailing dots and blanks, so "..." or ". ." would name the parent.
        if (onlyDotsAndBlanks)
            return false;
        kept.append(piece);
    }
    if (relative)
        *relative = kept.join(QLatin1Char('/'));
    return true;
}

bool confinedEntryPath(const QString &installDir, const QString &stored, QString *dest)
{
    if (installDir.isEmpty())
        return false;
    QString relative;
    if (!normalisedEntryPath(stored, &relative))
        return false;
    const QString root = QDir::cleanPath(installDir);
    const QString path = QDir::cleanPath(joinPath(root, relative));
    if (!isInside(root, path))
        return false;
    if (dest)
        *dest = path;
    return true;
}

bool windowsCanName(const QString &relative)
{
    static const QRegularExpression reserved(
        QStringLiteral("^(CON|PRN|AUX|NUL|CONIN\\$|CONOUT\\$|(COM|LPT)[1-9\u00b9\u00b2\u00b3])$"),
        QRegularExpression::CaseInsensitiveOption);
    const QStringList pieces = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &piece : pieces) {
        if (piece.endsWith(QLatin1Char('.')) || piece.endsWith(QLatin1Char(' ')))
            return false;
        for (const QChar c : piece) {
            if (c.unicode() < 0x20 || QStringLiteral("<>:\"|?*\\").contains(c))
                return false;
        }
        // "CON", "aux.txt", "com1.tar.gz": Windows opens the device, whatever follows the first dot.
        if (reserved.match(piece.section(QLatin1Char('.'), 0, 0).trimmed()).hasMatch())
            return false;
    }
    return true;
}

QSet<QString> impliedFolders(const QStringList &relativePaths)
{
    QSet<QString> folders;
    for (const QString &path : relativePaths) {
        int slash = path.indexOf(QLatin1Char('/'));
        while (slash > 0) {
            folders.insert(path.left(slash));
            slash = path.indexOf(QLatin1Char('/'), slash + 1);
        }
    }
    return folders;
}

PackageInstaller::PackageInstaller(QObject *parent)
    : QObject(parent)
{
}

PackageInstaller::~PackageInstaller()
{
    stopRequested = true;
    if (worker)
        worker->wait();
}

bool PackageInstaller::isRunning() const
{
    return worker && worker->isRunning();
}

bool PackageInstaller::start(const InstallJob &job)
{
    if (isRunning())
        return false;
    delete worker;
    stopRequested = false;
    worker = QThread::create([this, job] {
        const InstallResult result = install(job, [this](int done, int total) { emit progress(done, total); },
                                             &stopRequested);
        emit finished(result.ok, result.badDownload, result.error);
    });
    worker->setParent(this);
    worker->start();
    return true;
}

InstallResult PackageInstaller::install(const InstallJob &job, const std::function<void(int, int)> &progress,
                                        const std::atomic_bool *stop)
{
    InstallResult result;
    const auto fail = [&result](const QString &text, bool badDownload = false) {
        result.ok = false;
        result.badDownload = badDownload;
        result.error = text;
        return result;
    };
    const auto report = [&progress](int done, int total) {
        if (progress)
            progress(done, total);
    };

    // The download first: is this the archive the backend offered?
    const QFileInfo archiveInfo(job.archivePath);
    if (!archiveInfo.isFile())
        return fail(QStringLiteral("找不到下载的文件“%1”").arg(job.archivePath), true);
    if (job.expectedSize >= 0 && archiveInfo.size() != job.expectedSize)
        return fail(QStringLiteral("下载的文件大小不符（%1 字节，应为 %2 字节）")
                        .arg(archiveInfo.size()).arg(job.expectedSize), true);
    if (isSha256Hex(job.expectedSha256)) {
        QString readError;
        const QString sha256 = sha256OfFile(job.archivePath, &readError);
        if (sha256.isEmpty())
            return fail(QStringLiteral("无法读取下载的文件：%1").arg(readError), true);
        if (sha256 != job.expectedSha256.toLower())
            return fail(QStringLiteral("下载的文件校验值（SHA-256）不符"), true);
    }

    if (job.installDir.isEmpty())
        return fail(QStringLiteral("安装目录未知"));
    const QString root = QDir::cleanPath(QDir(job.installDir).absolutePath());

    // The whole directory is checked before anything is written.
    ZipArchive archive;
    QString error;
    if (!archive.open(job.archivePath, &error))
        return fail(error);
    const QVector<ZipEntryInfo> &entries = archive.entries();
    if (entries.isEmpty())
        return fail(QStringLiteral("压缩包里没有文件"));

    QVector<PlannedEntry> plan;
    QStringList relatives;
    for (const ZipEntryInfo &entry : entries) {
        if (entry.nameHasNul)
            return fail(QStringLiteral("压缩包中有含空字符的文件名：%1").arg(entry.storedPath));
        QString relative;
        if (!normalisedEntryPath(entry.storedPath, &relative))
            return fail(QStringLiteral("压缩包中有指向安装目录以外的路径：%1").arg(entry.storedPath));
        if (!windowsCanName(relative))
            return fail(QStringLiteral("压缩包中有 Windows 不能使用的文件名：%1").arg(entry.storedPath));
        const QStringList pieces = relative.split(QLatin1Char('/'));
        for (const QString &piece : pieces) {
#ifdef Q_OS_WIN
            const int nameLength = piece.size();
#else
            const int nameLength = QFile::encodeName(piece).size();
#endif
            if (nameLength > LongestName)
                return fail(QStringLiteral("无法写入“%1”：文件名过长").arg(entry.storedPath));
        }
        if (entry.encrypted)
            return fail(QStringLiteral("压缩包中的“%1”已加密，无法安装").arg(entry.storedPath));
        const bool named = entry.storedPath.endsWith(QLatin1Char('/')) || entry.storedPath.endsWith(QLatin1Char('\\'));
        const bool folder = entry.folderAttribute || named;
        if (relative.isEmpty() && !folder)
            return fail(QStringLiteral("压缩包中有指向安装目录以外的路径：%1").arg(entry.storedPath));
        plan.append({&entry, relative, joinPath(root, relative), folder});
        relatives.append(relative);
    }

    // Some tools write folder entries without the folder attribute; an entry that
    // others lie under is a folder all the same, unless it carries content.
    const QSet<QString> folders = impliedFolders(relatives);
    QSet<QString> files;
    qint64 bytesNeeded = 0;
    for (PlannedEntry &planned : plan) {
        if (!planned.folder && folders.contains(planned.relative)) {
            if (planned.entry->size > 0)
                return fail(QStringLiteral("压缩包中的“%1”既是文件又是文件夹").arg(planned.relative));
            planned.folder = true;
        }
        if (!planned.folder) {
            if (files.contains(planned.relative))
                return fail(QStringLiteral("压缩包中的“%1”出现了不止一次").arg(planned.relative));
            files.insert(planned.relative);
            bytesNeeded += planned.entry->size;
        }
    }
    // Windows does not tell "Data" from "data": two such names would become one file
    // or folder there, so they are refused everywhere.
    QHash<QString, QString> byFoldedCase;
    for (const QString &name : relatives + folders.values()) {
        if (name.isEmpty())
            continue;
        const QString folded = name.toCaseFolded();
        const auto known = byFoldedCase.constFind(folded);
        if (known != byFoldedCase.cend() && *known != name)
            return fail(QStringLiteral("压缩包中有只差大小写的名称：“%1”与“%2”").arg(*known, name));
        byFoldedCase.insert(folded, name);
    }
    for (const PlannedEntry &planned : qAsConst(plan)) {
        if (planned.folder && files.contains(planned.relative))
            return fail(QStringLiteral("压缩包中的“%1”既是文件又是文件夹").arg(planned.relative));
    }

    // What stands on disk must not clash with what the archive needs.
    if (QFileInfo::exists(root) && !QFileInfo(root).isDir())
        return fail(QStringLiteral("安装目录“%1”不是文件夹").arg(root));
    QStringList neededFolders = folders.values();
    for (const PlannedEntry &planned : qAsConst(plan)) {
        if (planned.folder && !planned.relative.isEmpty())
            neededFolders.append(planned.relative);
    }
    for (const QString &folder : qAsConst(neededFolders)) {
        const QFileInfo info(joinPath(root, folder));
        // A link would carry the files to wherever it points.
        if (isLink(info))
            return fail(QStringLiteral("安装目录中的“%1”是指向别处的链接，不能写入").arg(folder));
        if (info.exists() && !info.isDir())
            return fail(QStringLiteral("无法创建文件夹“%1”：该位置已有同名文件").arg(folder));
    }
    for (const QString &file : qAsConst(files)) {
        // A link in a file's place is replaced by the file, never written through.
        const QFileInfo info(joinPath(root, file));
        if (info.isDir() && !isLink(info))
            return fail(QStringLiteral("无法写入“%1”：该位置已有同名文件夹").arg(file));
    }
    // Recording an install whose client is missing would leave nothing to start.
    const QFileInfo installedClient(joinPath(root, QLatin1String(ClientProgram)));
    const bool clientInstalled = installedClient.isFile() && !isLink(installedClient);
    if (!files.contains(QLatin1String(ClientProgram)) && !clientInstalled)
        return fail(QStringLiteral("压缩包中没有客户端程序 VUZadeDiz.exe"));
    const QString space = lackOfSpace(root, bytesNeeded);
    if (!space.isEmpty())
        return fail(space);

    // Stage every file beside its destination; any failure takes all of it back.
    Staging staging;
    const int total = plan.size();
    int done = 0;
    report(done, total);
    for (const PlannedEntry &planned : qAsConst(plan)) {
        if (stop && stop->load())
            return fail(QStringLiteral("安装已中止"));
        if (planned.folder) {
            if (!staging.ensureFolder(planned.dest, planned.relative, &error))
                return fail(error);
        } else {
            const QString parent = QFileInfo(planned.dest).absolutePath();
            const QString parentName = planned.relative.contains(QLatin1Char('/'))
                ? planned.relative.section(QLatin1Char('/'), 0, -2) : QStringLiteral(".");
            if (!staging.ensureFolder(parent, parentName, &error))
                return fail(error);
            if (!stageFile(archive, planned, staging, stop, &error))
                return fail(error);
        }
        report(++done, total);
    }

    // A client installed from an archive without Unix modes may lack its execute bit.
    if (clientInstalled && !files.contains(QLatin1String(ClientProgram))
        && !staging.changePermissions(installedClient.filePath(), installedClient.permissions() | permissionsFromMode(0111)))
        return fail(QStringLiteral("无法让客户端程序 VUZadeDiz.exe 可以运行"));

    // All files are written and checked, and their data is on the disk: put them in
    // place. The archive is closed first, since a package may carry a file of the
    // archive's own name. The renames too are on the disk before success is reported:
    // without the record the caller writes next, the next start installs again.
    if (!staging.sync.sync())
        return fail(QStringLiteral("无法将文件写入磁盘"));
    archive.close();
    const Staging::Replace replace = job.replaceFile ? job.replaceFile : [](const QString &source, const QString &target, QString *reason) {
        return platform::replaceFile(source, target, reason);
    };
    if (!staging.placeAll(replace, &error))
        return fail(error);
    result.filesWritten = staging.files.size();
    result.ok = true;
    return result;
}
