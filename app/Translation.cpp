#include "app/Translation.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

bool installLauncherTranslation(QCoreApplication &app, QTranslator &translator,
                                const QStringList &uiLanguages)
{
    for (const QString &language : uiLanguages) {
        const QString baseName = QStringLiteral("VAZodev_") + QLocale(language).name();
        // No directory, delimiters or suffix: the translator's own lookup shortens the
        // name at underscores and dots from the right.
        if (translator.load(QStringLiteral(":/i18n/") + baseName)) {
            app.installTranslator(&translator);
            return true;
        }
    }
    return false;
}
