#include "tools/publish/PackageWriter.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <vector>

#include <zlib.h>

namespace {

// Plain zip (no zip64): the launcher's zip reader knows nothing else, so anything that
// would need zip64 is refused here rather than shipped unreadable.
constexpr quint32 LocalHeaderSignature = 0x04034b50;
constexpr quint32 CentralHeaderSignature = 0x02014b50;
constexpr quint32 EndOfCentralSignature = 0x06054b50;
constexpr quint16 VersionNeeded = 20;               // 2.0: deflate and folders
constexpr quint16 VersionMadeBy = (3 << 8) | 20;    // Unix host, so the mode bits count
constexpr quint16 Utf8NameFlag = 0x0800;
constexpr quint16 MethodStored = 0;
constexpr quint16 MethodDeflated = 8;
constexpr quint32 DosDirectoryAttribute = 0x10;
constexpr qint64 MaxArchiveBytes = 0xFFFFFFFFLL;
constexpr int MaxEntries = 0xFFFF;
// The launcher inflates each file into one in-memory buffer, which Qt caps just below 2 GiB.
constexpr qint64 MaxFileBytes = (qint64(1) << 31) - (qint64(1) << 20);

struct Entry
{
    QString name;      // relative, '/'-separated, folders end in '/'
    QString path;      // absolute path on disk
    bool folder = false;
    QDateTime modified;
    QFile::Permissions permissions;
    qint64 size = 0;
};

struct CentralRecord
{
    QByteArray name;
    quint16 flags = 0;
    quint16 method = MethodStored;
    quint16 dosTime = 0;
    quint16 dosDate = 0;
    quint32 crc = 0;
    quint32 compressedSize = 0;
    quint32 size = 0;
    quint32 externalAttributes = 0;
    quint32 offset = 0;
};

void put16(QByteArray &out, quint16 v)
{
    out.append(char(v & 0xff));
    out.append(char(v >> 8));
}

void put32(QByteArray &out, quint32 v)
{
    put16(out, quint16(v & 0xffff));
    put16(out, quint16(v >> 16));
}

void dosDateTime(const QDateTime &when, quint16 *time, quint16 *date)
{
    // Zip times are local wall-clock times from 1980 on, in two-second steps.
    QDateTime local = when.isValid() ? when.toLocalTime() : QDateTime::currentDateTime();
    if (local.date().year() < 1980)
        local = QDateTime(QDate(1980, 1, 1), QTime(0, 0));
    if (local.date().year() > 2107)
        local = QDateTime(QDate(2107, 12, 31), QTime(23, 59, 58));
    const QDate d = local.date();
    const QTime t = local.time();
    *time = quint16((t.hour() << 11) | (t.minute() << 5) | (t.second() / 2));
    *date = quint16(((d.year() - 1980) << 9) | (d.month() << 5) | d.day());
}

quint32 unixMode(const Entry &entry)
{
    quint32 mode = entry.folder ? 040000 : 0100000;
    const QFile::Permissions p = entry.permissions;
    if (p & QFile::ReadOwner) mode |= 0400;
    if (p & QFile::WriteOwner) mode |= 0200;
    if (p & QFile::ExeOwner) mode |= 0100;
    if (p & QFile::ReadGroup) mode |= 0040;
    if (p & QFile::WriteGroup) mode |= 0020;
    if (p & QFile::ExeGroup) mode |= 0010;
    if (p & QFile::ReadOther) mode |= 0004;
    if (p & QFile::WriteOther) mode |= 0002;
    if (p & QFile::ExeOther) mode |= 0001;
    if ((mode & 0777) == 0)
        mode |= entry.folder ? 0755 : 0644;  // e.g. packed on Windows
    return mode;
}

bool isAscii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0x7f)
            return false;
    }
    return true;
}

// Folder entries precede their contents; siblings in name order, so the same folder
// always gives the same archive.
bool collect(const QString &dirPath, const QString &prefix, const QString &excluded,
             std::vector<Entry> *entries, QString *error)
{
    QDir dir(dirPath);
    const QFileInfoList children = dir.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &info : children) {
        const QString path = info.absoluteFilePath();
        if (!excluded.isEmpty() && QDir::cleanPath(path) == excluded)
            continue;
        Entry entry;
        entry.path = path;
        entry.modified = info.lastModified();
        entry.permissions = info.permissions();
        if (info.isSymLink() && info.isDir()) {
            *error = QStringLiteral("%1: a link to a folder cannot be packed; copy the folder in instead")
                         .arg(QDir::toNativeSeparators(path));
            return false;
        }
        if (info.isDir()) {
            entry.folder = true;
            entry.name = prefix + info.fileName() + QLatin1Char('/');
            entries->push_back(entry);
            if (!collect(path, entry.name, excluded, entries, error))
                return false;
        } else if (info.isFile()) {
            // Links to files are packed as the file they point to.
            entry.name = prefix + info.fileName();
            entry.size = info.size();
            if (entry.size > MaxFileBytes) {
                *error = QStringLiteral("%1: %2 bytes; files of 2 GiB or more cannot be unpacked by the launcher")
                             .arg(QDir::toNativeSeparators(path))
                             .arg(entry.size);
                return false;
            }
            entries->push_back(entry);
        } else {
            *error = QStringLiteral("%1: not a regular file or folder (or a broken link)")
                         .arg(QDir::toNativeSeparators(path));
            return false;
        }
    }
    return true;
}

class ArchiveOutput
{
public:
    explicit ArchiveOutput(const QString &path) : m_file(path), m_hash(QCryptographicHash::Sha256) {}

    bool open() { return m_file.open(QIODevice::WriteOnly); }
    QString errorString() const { return m_file.errorString(); }
    qint64 offset() const { return m_offset; }

    bool write(const QByteArray &bytes) { return write(bytes.constData(), bytes.size()); }
    bool write(const char *data, qint64 size)
    {
        if (m_file.write(data, size) != size)
            return false;
        m_hash.addData(data, int(size));
        m_offset += size;
        return true;
    }
    bool commit() { return m_file.commit(); }
    QByteArray sha256() const { return m_hash.result().toHex(); }

private:
    QSaveFile m_file;  // the archive appears complete or not at all
    QCryptographicHash m_hash;
    qint64 m_offset = 0;
};

// Deflates `data`; returns false when deflating does not make it smaller.
bool deflateRaw(const QByteArray &data, QByteArray *out)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    const uLong bound = deflateBound(&stream, uLong(data.size()));
    out->resize(int(qMin<qint64>(qint64(bound), qint64(data.size()))));
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out->data());
    stream.avail_out = uInt(out->size());
    // With an output buffer no bigger than the input, Z_STREAM_END means it shrank.
    const int rc = deflate(&stream, Z_FINISH);
    const bool smaller = rc == Z_STREAM_END && qint64(stream.total_out) < data.size();
    if (smaller)
        out->resize(int(stream.total_out));
    deflateEnd(&stream);
    return smaller;
}

// The fields that the local and the central header share, in their common order.
void putEntryFields(QByteArray &h, const CentralRecord &r)
{
    put16(h, VersionNeeded);
    put16(h, r.flags);
    put16(h, r.method);
    put16(h, r.dosTime);
    put16(h, r.dosDate);
    put32(h, r.crc);
    put32(h, r.compressedSize);
    put32(h, r.size);
    put16(h, quint16(r.name.size()));
    put16(h, 0);  // no extra field
}

QByteArray localHeader(const CentralRecord &r)
{
    QByteArray h;
    put32(h, LocalHeaderSignature);
    putEntryFields(h, r);
    h.append(r.name);
    return h;
}

QByteArray centralHeader(const CentralRecord &r)
{
    QByteArray h;
    put32(h, CentralHeaderSignature);
    put16(h, VersionMadeBy);
    putEntryFields(h, r);
    put16(h, 0);  // comment
    put16(h, 0);  // disk number
    put16(h, 0);  // internal attributes
    put32(h, r.externalAttributes);
    put32(h, r.offset);
    h.append(r.name);
    return h;
}

}  // namespace

PackageResult writePackage(const QString &sourceDir, const QString &zipPath, const QString &excludeDir)
{
    PackageResult result;
    const QFileInfo source(sourceDir);
    if (!source.isDir()) {
        result.error = QStringLiteral("%1: not a folder").arg(QDir::toNativeSeparators(sourceDir));
        return result;
    }
    const QString excluded = excludeDir.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(excludeDir).absoluteFilePath());

    std::vector<Entry> entries;
    if (!collect(source.absoluteFilePath(), QString(), excluded, &entries, &result.error))
        return result;
    if (entries.size() > size_t(MaxEntries)) {
        result.error = QStringLiteral("%1 files and folders; a package holds at most %2")
                           .arg(entries.size())
                           .arg(MaxEntries);
        return result;
    }

    ArchiveOutput out(zipPath);
    if (!out.open()) {
        result.error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(zipPath), out.errorString());
        return result;
    }
    const auto writeFailed = [&] {
        result.error = QStringLiteral("%1: write failed: %2").arg(QDir::toNativeSeparators(zipPath), out.errorString());
        return result;
    };
    const auto tooBig = [&] {
        result.error = QStringLiteral("the package would pass 4 GiB, more than the launcher's zip reader can read");
        return result;
    };

    std::vector<CentralRecord> records;
    records.reserve(entries.size());
    for (const Entry &entry : entries) {
        CentralRecord r;
        r.name = entry.name.toUtf8();
        if (!isAscii(entry.name))
            r.flags |= Utf8NameFlag;
        dosDateTime(entry.modified, &r.dosTime, &r.dosDate);
        r.externalAttributes = (unixMode(entry) << 16) | (entry.folder ? DosDirectoryAttribute : 0);
        r.offset = quint32(out.offset());

        QByteArray stored;
        ManifestEntry listed;
        if (!entry.folder) {
            QFile file(entry.path);
            if (!file.open(QIODevice::ReadOnly)) {
                result.error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(entry.path), file.errorString());
                return result;
            }
            const QByteArray content = file.readAll();
            if (file.error() != QFileDevice::NoError || content.size() != entry.size) {
                result.error = QStringLiteral("%1: could not be read whole (changed while packing?)")
                                   .arg(QDir::toNativeSeparators(entry.path));
                return result;
            }
            r.size = quint32(content.size());
            r.crc = quint32(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(content.constData()),
                                  uInt(content.size())));
            if (deflateRaw(content, &stored)) {
                r.method = MethodDeflated;
            } else {
                stored = content;  // already compressed data is kept as it is
                r.method = MethodStored;
            }
            r.compressedSize = quint32(stored.size());
            listed.path = entry.name;
            listed.size = content.size();
            listed.crc32 = r.crc;
            listed.sha256 = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
            listed.method = r.method;
            listed.compressedSize = stored.size();
            result.files += 1;
            result.contentBytes += content.size();
        } else {
            result.folders += 1;
        }

        const QByteArray header = localHeader(r);
        if (out.offset() + header.size() + stored.size() > MaxArchiveBytes)
            return tooBig();
        if (!entry.folder) {
            listed.offset = out.offset();
            listed.length = header.size() + stored.size();
            result.manifest.entries.append(listed);
        }
        if (!out.write(header) || !out.write(stored))
            return writeFailed();
        records.push_back(r);
    }

    const qint64 centralStart = out.offset();
    for (const CentralRecord &r : records) {
        const QByteArray header = centralHeader(r);
        if (out.offset() + header.size() > MaxArchiveBytes)
            return tooBig();
        if (!out.write(header))
            return writeFailed();
    }
    QByteArray end;
    put32(end, EndOfCentralSignature);
    put16(end, 0);  // this disk
    put16(end, 0);  // disk with the central directory
    put16(end, quint16(records.size()));
    put16(end, quint16(records.size()));
    put32(end, quint32(out.offset() - centralStart));
    put32(end, quint32(centralStart));
    put16(end, 0);  // comment
    if (!out.write(end))
        return writeFailed();
    if (!out.commit())
        return writeFailed();

    result.packageBytes = out.offset();
    result.manifest.packageSize = result.packageBytes;
    result.sha256 = out.sha256();
    result.ok = true;
    return result;
}
