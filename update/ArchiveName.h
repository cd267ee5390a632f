#pragma once

#include <QString>
#include <QUrl>

// The file name an archive is saved under: the last piece of the address's path,
// fully decoded, split at every "/" with empty pieces kept. A path that ends in "/"
// gives the empty name.
QString archiveNameFromUrl(const QUrl &url);
