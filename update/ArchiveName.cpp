#include "update/ArchiveName.h"

#include <QStringList>

QString archiveNameFromUrl(const QUrl &url)
{
    // split() always yields at least one piece, so last() is safe.
    return url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::KeepEmptyParts).last();
}
