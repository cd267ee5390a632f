#pragma once

// Writes a client folder as one zip archive, the package the launcher downloads.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "update/ManifestFormat.h"

struct PackageResult
{
    bool ok = false;
    QString error;          // why it failed, for the operator
    int files = 0;
    int folders = 0;
    qint64 contentBytes = 0;  // sum of the files' sizes before compression
    qint64 packageBytes = 0;  // size of the archive written
    QByteArray sha256;        // of the archive, lower-case hexadecimal
    PackageManifest manifest; // every file entry of the archive, where it lies in it
};

// Packs every file and folder under `sourceDir` (dot-files included, paths relative to
// it, folder entries before their contents, names sorted) into `zipPath`, replacing it
// atomically. Entries under `excludeDir` (when it lies inside `sourceDir`) are left out.
PackageResult writePackage(const QString &sourceDir, const QString &zipPath,
                           const QString &excludeDir = QString());
