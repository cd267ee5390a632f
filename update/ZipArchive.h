#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include <functional>

struct zip;

// One entry of an archive's central directory, as stored.
struct ZipEntryInfo
{
    quint64 index = 0;
    QString storedPath;          // decoded name, separators as stored
    qint64 size = 0;             // declared uncompressed size
    quint32 crc = 0;             // declared CRC-32 of the content
    bool folderAttribute = false; // the attributes say "folder"
    bool executable = false;     // Unix mode with an execute bit
    bool encrypted = false;
};

// Decodes a stored entry name. A name marked as UTF-8 (by the general-purpose flag or
// an Info-ZIP Unicode path field) is read as UTF-8. An unmarked name was written in
// the writer's code page: Info-ZIP on Linux stores UTF-8, Windows tools on a Chinese
// system store GBK (read as its superset GB18030). The two are told apart by what the
// UTF-8 reading gives: Chinese in UTF-8 takes three bytes a character, while GBK
// pairs that happen to be valid UTF-8 decode to two-byte characters below U+0800.
QString decodeEntryName(const QByteArray &raw, bool markedUtf8);

// Read-only access to a zip archive. Thin wrapper over libzip, which checks the
// local headers against the central directory and verifies CRC-32 as it reads.
class ZipArchive
{
public:
    ZipArchive() = default;
    ~ZipArchive();
    ZipArchive(const ZipArchive &) = delete;
    ZipArchive &operator=(const ZipArchive &) = delete;

    // Opens the archive and reads its central directory. False with a status text
    // when the file cannot be read or is not a sound zip archive.
    bool open(const QString &path, QString *error);
    void close();

    const QVector<ZipEntryInfo> &entries() const { return list; }

    // Streams the entry's uncompressed content to `sink` in chunks and checks it
    // against the entry's CRC-32 (its length is the caller's to check). False with a
    // status text when the content cannot be read (damaged data, CRC mismatch) or
    // when `sink` returns false; a CRC mismatch shows only after the last chunk.
    bool read(const ZipEntryInfo &entry, const std::function<bool(const char *, qint64)> &sink,
              QString *error) const;

private:
    zip *archive = nullptr;
    QVector<ZipEntryInfo> list;
};
