#include "update/ProcessListSearch.h"

bool clientRunningIn(const QString &listing)
{
    return listing.contains(QLatin1String("VUZadeDiz.exe"), Qt::CaseSensitive);
}
