#include <QApplication>
#include <QLocale>
#include <QTranslator>

#include "app/Translation.h"
#include "app/Widget.h"
#include "state/LauncherLog.h"
#include "update/ClientLauncher.h"

int main(int argc, char *argv[])
{
    // The web engine shares OpenGL contexts; the window has a fixed pixel size.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);

    // Debug lines also go to a log beside the account file, for support.
    LauncherLog log(LauncherLog::defaultPath());
    log.install();

    QApplication a(argc, argv);
    QTranslator translator;
    installLauncherTranslation(a, translator, QLocale::system().uiLanguages());

    int rc;
    {
        Widget w;  // stays hidden unless an update is needed
        rc = a.exec();
        if (rc == 0)
            rc = w.exitStatus();
    }
    // The client is started on a worker thread; let it come up before the process ends.
    waitForClientStart(30000);
    return rc;
}
