#pragma once

#include <QStringList>

class QCoreApplication;
class QTranslator;

// Loads the first of ":/i18n/VAZodev_<language>" that exists for the given user-interface
// languages (in their order) and installs it into the application. Returns whether a
// translation was installed.
bool installLauncherTranslation(QCoreApplication &app, QTranslator &translator,
                                const QStringList &uiLanguages);
