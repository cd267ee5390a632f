// The smallest Qt program that walks the launcher's everyday road: read the backend
// address from ./Config/Config.ini and the installed version from the install record,
// POST the version query, parse the answer and, when the installed client is current,
// start "VUZadeDiz.exe" from the current folder. bench/startup.sh times it against the
// launcher. Exit code 0 when the client was started.
#ifdef MINIMAL_START_GUI
#include <QApplication>
#else
#include <QCoreApplication>
#endif
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSettings>
#include <QUrl>

#include <cstdio>

int main(int argc, char *argv[])
{
#ifdef MINIMAL_START_GUI
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif

    const QSettings accounts(QStringLiteral("./Config/Config.ini"), QSettings::IniFormat);
    const QString base = accounts.value(QStringLiteral("APISet/APIPath"), QStringLiteral("http://127.0.0.1:8088")).toString();
    const QSettings record(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("LumoraZave"));
    const int installed = record.value(QStringLiteral("appVersion")).toInt();

    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(base + QStringLiteral("/lumora/open/getLastedVersion")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply = network.post(request, QByteArray());

    int rc = 1;
    QObject::connect(reply, &QNetworkReply::finished, &app, [&] {
        const QJsonObject data =
            QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("data")).toObject();
        const int offered = data.value(QStringLiteral("appVersion")).toVariant().toInt();
        if (reply->error() != QNetworkReply::NoError) {
            std::fprintf(stderr, "minimal-start: %s\n", qPrintable(reply->errorString()));
        } else if (installed == 0 || offered > installed) {
            std::fprintf(stderr, "minimal-start: update needed (installed %d, offered %d)\n", installed, offered);
        } else if (QProcess::startDetached(QDir::current().filePath(QStringLiteral("VUZadeDiz.exe")), {})) {
            rc = 0;
        } else {
            std::fprintf(stderr, "minimal-start: the client did not start\n");
        }
        reply->deleteLater();
        app.quit();
    });
    app.exec();
    return rc;
}
