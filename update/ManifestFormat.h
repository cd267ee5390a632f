#pragma once

// The package manifest as it is written: one record per file entry of
// "LumoraZave.zip", enough to fetch any entry alone with an HTTP range request and
// check what arrives. Needs nothing but QtCore, so that lumora-publish shares it.

#include <QByteArray>
#include <QString>
#include <QVector>
#include <QtGlobal>

// Published beside the package, under the same address.
constexpr char ManifestFileName[] = "LumoraZave.manifest.json";
constexpr int ManifestFormatVersion = 1;

// One file of the package. Folders are not listed: the folders a file lies under are
// made when it is installed.
struct ManifestEntry
{
    QString path;              // relative, '/'-separated, normalised
    qint64 size = 0;           // uncompressed bytes
    quint32 crc32 = 0;
    QString sha256;            // of the uncompressed content, 64 lower-case hexadecimal digits
    int method = 0;            // 0 stored, 8 deflated
    qint64 compressedSize = 0; // bytes of data after the local header
    qint64 offset = 0;         // where the entry's local header starts in the package
    qint64 length = 0;         // local header (with name and extra field) plus data

    bool operator==(const ManifestEntry &o) const
    {
        return path == o.path && size == o.size && crc32 == o.crc32 && sha256 == o.sha256 && method == o.method
            && compressedSize == o.compressedSize && offset == o.offset && length == o.length;
    }
};

struct PackageManifest
{
    qint64 packageSize = -1;   // bytes of the whole package
    QVector<ManifestEntry> entries;

    bool operator==(const PackageManifest &o) const { return packageSize == o.packageSize && entries == o.entries; }
};

// The manifest as compact JSON:
// {"format":1,"packageSize":N,"entries":[{"path":..,"size":..,"crc32":"8 hex digits",
//  "sha256":..,"method":0|8,"compressedSize":..,"offset":..,"length":..}, ...]}
QByteArray manifestToJson(const PackageManifest &manifest);
