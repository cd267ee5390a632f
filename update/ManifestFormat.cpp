#include "update/ManifestFormat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QByteArray manifestToJson(const PackageManifest &manifest)
{
    QJsonArray entries;
    for (const ManifestEntry &entry : manifest.entries) {
        entries.append(QJsonObject{
            {QStringLiteral("path"), entry.path},
            {QStringLiteral("size"), double(entry.size)},
            {QStringLiteral("crc32"), QStringLiteral("%1").arg(entry.crc32, 8, 16, QLatin1Char('0'))},
            {QStringLiteral("sha256"), entry.sha256},
            {QStringLiteral("method"), entry.method},
            {QStringLiteral("compressedSize"), double(entry.compressedSize)},
            {QStringLiteral("offset"), double(entry.offset)},
            {QStringLiteral("length"), double(entry.length)},
        });
    }
    const QJsonObject root{
        {QStringLiteral("format"), ManifestFormatVersion},
        {QStringLiteral("packageSize"), double(manifest.packageSize)},
        {QStringLiteral("entries"), entries},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}
