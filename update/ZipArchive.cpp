#include "update/ZipArchive.h"

#include <QFile>
#include <QTextCodec>

#include <zip.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace {

// libzip reads the archive through a QFile, so that every path Qt can open works
// the same way on every platform (no narrow-string file names).
struct FileSource
{
    QFile file;
    zip_error_t error;
};

zip_int64_t fileSourceCallback(void *userdata, void *data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto *source = static_cast<FileSource *>(userdata);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        if (!source->file.isOpen() && !source->file.open(QIODevice::ReadOnly)) {
            zip_error_set(&source->error, ZIP_ER_OPEN, 0);
            return -1;
        }
        source->file.seek(0);
        return 0;
    case ZIP_SOURCE_READ: {
        const qint64 wanted = qint64(qMin<zip_uint64_t>(length, zip_uint64_t(std::numeric_limits<qint64>::max())));
        const qint64 got = source->file.read(static_cast<char *>(data), wanted);
        if (got < 0) {
            zip_error_set(&source->error, ZIP_ER_READ, 0);
            return -1;
        }
        return got;
    }
    case ZIP_SOURCE_CLOSE:
        source->file.close();
        return 0;
    case ZIP_SOURCE_STAT: {
        zip_stat_t *stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source->error);
        if (!stat)
            return -1;
        zip_stat_init(stat);
        stat->size = zip_uint64_t(source->file.size());
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_FREE:
        zip_error_fini(&source->error);
        delete source;
        return 0;
    case ZIP_SOURCE_SEEK: {
        const zip_int64_t target = zip_source_seek_compute_offset(
            zip_uint64_t(source->file.pos()), zip_uint64_t(source->file.size()), data, length, &source->error);
        if (target < 0)
            return -1;
        if (!source->file.seek(target)) {
            zip_error_set(&source->error, ZIP_ER_SEEK, 0);
            return -1;
        }
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return source->file.pos();
    case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_SEEKABLE;
    default:
        zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

QString openErrorText(zip_error_t *error)
{
    switch (zip_error_code_zip(error)) {
    case ZIP_ER_NOZIP:
        return QStringLiteral("不是有效的 zip 压缩包");
    case ZIP_ER_INCONS:
        return QStringLiteral("压缩包已损坏（目录与内容不一致）");
    case ZIP_ER_OPEN:
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
        return QStringLiteral("无法读取压缩包");
    default:
        return QStringLiteral("无法打开压缩包（%1）").arg(QString::fromUtf8(zip_error_strerror(error)));
    }
}

bool isFolderAttribute(zip_uint8_t system, zip_uint32_t attributes)
{
    switch (system) {
    case ZIP_OPSYS_UNIX:
    case ZIP_OPSYS_OS_X:
        return ((attributes >> 16) & 0170000) == 0040000;
    case ZIP_OPSYS_DOS:
    case ZIP_OPSYS_WINDOWS_NTFS:
    case ZIP_OPSYS_VFAT:
    case ZIP_OPSYS_OS_2:
        return (attributes & 0x10) != 0;
    default:
        return false;
    }
}

} // namespace

QString decodeEntryName(const QByteArray &raw, bool markedUtf8)
{
    const bool ascii = std::all_of(raw.cbegin(), raw.cend(), [](char c) { return uchar(c) < 0x80; });
    if (ascii || markedUtf8)
        return QString::fromUtf8(raw);

    QTextCodec::ConverterState state;
    const QString utf8 = QTextCodec::codecForName("UTF-8")->toUnicode(raw.constData(), raw.size(), &state);
    const bool plausibleUtf8 = state.invalidChars == 0 && state.remainingChars == 0
        && std::all_of(utf8.cbegin(), utf8.cend(), [](QChar c) { return c.unicode() < 0x80 || c.unicode() >= 0x800; });
    if (plausibleUtf8)
        return utf8;
    if (QTextCodec *legacy = QTextCodec::codecForName("GB18030"))
        return legacy->toUnicode(raw);
    return QString::fromLocal8Bit(raw);
}

ZipArchive::~ZipArchive()
{
    close();
}

void ZipArchive::close()
{
    if (archive) {
        zip_discard(archive);
        archive = nullptr;
    }
    list.clear();
}

bool ZipArchive::open(const QString &path, QString *error)
{
    close();
    auto *source = new FileSource;
    source->file.setFileName(path);
    zip_error_init(&source->error);
    if (!source->file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("无法读取压缩包：%1").arg(source->file.errorString());
        zip_error_fini(&source->error);
        delete source;
        return false;
    }

    zip_error_t openError;
    zip_error_init(&openError);
    zip_source_t *zipSource = zip_source_function_create(fileSourceCallback, source, &openError);
    if (!zipSource) {
        if (error)
            *error = openErrorText(&openError);
        zip_error_fini(&openError);
        zip_error_fini(&source->error);
        delete source;
        return false;
    }
    archive = zip_open_from_source(zipSource, ZIP_RDONLY | ZIP_CHECKCONS, &openError);
    if (!archive) {
        if (error)
            *error = openErrorText(&openError);
        zip_error_fini(&openError);
        zip_source_free(zipSource); // frees `source` through ZIP_SOURCE_FREE
        return false;
    }
    zip_error_fini(&openError);

    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const zip_uint64_t index = zip_uint64_t(i);
        zip_stat_t stat;
        zip_stat_init(&stat);
        const char *rawName = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
        // Read strictly, an unmarked name is converted from CP437, so it differs from
        // the raw bytes; a name marked as UTF-8 comes back unchanged.
        const char *strictName = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
        if (!rawName || !strictName || zip_stat_index(archive, index, 0, &stat) != 0) {
            if (error)
                *error = QStringLiteral("压缩包已损坏（第 %1 项无法读取）").arg(i + 1);
            close();
            return false;
        }
        ZipEntryInfo entry;
        entry.index = index;
        const QByteArray raw(rawName);
        entry.storedPath = decodeEntryName(raw, raw == QByteArray(strictName));
        entry.size = (stat.valid & ZIP_STAT_SIZE) ? qint64(stat.size) : 0;
        entry.crc = (stat.valid & ZIP_STAT_CRC) ? quint32(stat.crc) : 0;
        entry.encrypted = (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE;
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0) {
            entry.folderAttribute = isFolderAttribute(system, attributes);
            entry.executable = (system == ZIP_OPSYS_UNIX || system == ZIP_OPSYS_OS_X)
                && ((attributes >> 16) & 0170000) == 0100000 && ((attributes >> 16) & 0111) != 0;
        }
        list.append(entry);
    }
    return true;
}

bool ZipArchive::read(const ZipEntryInfo &entry, const std::function<bool(const char *, qint64)> &sink,
                      QString *error) const
{
    if (!archive)
        return false;
    // Read whole, libzip checks the content against the CRC-32 and the size of the
    // central directory and fails the read that reaches the end on a mismatch.
    zip_file_t *file = zip_fopen_index(archive, entry.index, 0);
    if (!file) {
        if (error)
            *error = QStringLiteral("无法读取“%1”：%2")
                         .arg(entry.storedPath, QString::fromUtf8(zip_strerror(archive)));
        return false;
    }
    constexpr zip_uint64_t chunk = 256 * 1024;
    std::unique_ptr<char[]> buffer(new char[chunk]);
    bool ok = true;
    for (;;) {
        const zip_int64_t got = zip_fread(file, buffer.get(), chunk);
        if (got < 0) {
            if (error) {
                const bool crc = zip_error_code_zip(zip_file_get_error(file)) == ZIP_ER_CRC;
                *error = crc ? QStringLiteral("文件内容校验失败（CRC-32）：%1").arg(entry.storedPath)
                             : QStringLiteral("压缩包中的“%1”已损坏：%2")
                                   .arg(entry.storedPath, QString::fromUtf8(zip_file_strerror(file)));
            }
            ok = false;
            break;
        }
        if (got == 0)
            break;
        if (!sink(buffer.get(), qint64(got))) {
            ok = false;
            break;
        }
    }
    zip_fclose(file);
    return ok;
}
