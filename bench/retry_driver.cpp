// The launcher with a hand on its buttons, for bench/retry-crash.sh: the same window,
// started and ended the same way as VAZodev.exe (app/main.cpp), but whenever the
// window shows a failed download it presses "重试", RETRIES times in all, and then
//
//   close    presses the window's close button, as a player giving up does;
//   install  points the download at PACKAGE_URL and presses "重试" once more, so that
//            the update installs, records and starts the client.
//
//   bench-retry-driver RETRIES close|install [PACKAGE_URL]
//
// Copied into an install folder and started from there, like the launcher. Exit code:
// the launcher's, or 2 for bad arguments, or 3 when the window never got that far.
#include <QAbstractButton>
#include <QApplication>
#include <QLocale>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>

#include <cstdio>

#include "app/Translation.h"
#include "app/Widget.h"
#include "update/ClientStart.h"

namespace {

QAbstractButton *retryButton(const Widget &w)
{
    const QList<QPushButton *> buttons = w.findChildren<QPushButton *>();
    for (QPushButton *button : buttons) {
        if (button->text() == QStringLiteral("重试"))
            return button;
    }
    return nullptr;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);

    QApplication a(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    bool numeric = false;
    const int retries = args.value(1).toInt(&numeric);
    const QString mode = args.value(2);
    const QUrl packageUrl(args.value(3));
    if (!numeric || retries < 0 || (mode != QLatin1String("close") && mode != QLatin1String("install"))
        || (mode == QLatin1String("install") && !packageUrl.isValid())) {
        std::fputs("usage: bench-retry-driver RETRIES close|install [PACKAGE_URL]\n", stderr);
        return 2;
    }
    QTranslator translator;
    installLauncherTranslation(a, translator, QLocale::system().uiLanguages());

    int rc;
    {
        Widget w;
        int pressed = 0;
        bool lastTry = false;
        QTimer hand;
        QObject::connect(&hand, &QTimer::timeout, &w, [&] {
            QAbstractButton *retry = retryButton(w);
            if (!retry || !retry->isVisible())
                return;  // still downloading, or nothing failed yet
            if (lastTry) {
                std::fputs("bench-retry-driver: the working package failed too\n", stderr);
                QCoreApplication::exit(3);
            } else if (pressed < retries) {
                ++pressed;
                std::fprintf(stderr, "bench-retry-driver: 重试 %d\n", pressed);
                retry->click();
            } else if (mode == QLatin1String("close")) {
                hand.stop();
                std::fputs("bench-retry-driver: closing the window\n", stderr);
                if (QAbstractButton *close = w.findChild<QAbstractButton *>(QStringLiteral("CloseButton")))
                    close->click();
                else
                    QCoreApplication::exit(3);
            } else {
                lastTry = true;
                w.packageUrl = packageUrl;
                std::fputs("bench-retry-driver: 重试 with a working package\n", stderr);
                retry->click();
            }
        });
        hand.start(20);
        QTimer::singleShot(120000, &w, [] {
            std::fputs("bench-retry-driver: gave up waiting\n", stderr);
            QCoreApplication::exit(3);
        });
        rc = a.exec();
    }
    waitForClientStart(30000);
    return rc;
}
