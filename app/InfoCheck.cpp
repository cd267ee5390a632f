// The result dispatcher: every backend outcome arrives here as [tag, outcome, detail].
#include "app/Widget.h"
#include "ui_Widget.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>

#include "platform/CommandOutput.h"
#include "platform/RunningProcesses.h"
#include "update/ClientProcess.h"
#include "state/AccountStore.h"

namespace {

constexpr int CommandWaitMs = 30000;

bool clientIsRunning()
{
    return clientRunningIn(platform::decodeCommandOutput(platform::processListOutput(CommandWaitMs)));
}

} // namespace

void Widget::InfoCheck(QStringList Info)
{
    if (Info.size() < 3 || clientStarting)
        return;
    const QString &tag = Info.at(0);
    const QString &detail = Info.at(2);

    if (tag == QLatin1String("Login")) {
        if (Info.at(1) == QLatin1String("Error")) {
            qDebug() << detail;
            QMessageBox::information(this, QStringLiteral("登录提示"), detail, QMessageBox::Ok);
        } else if (Info.at(1) == QLatin1String("OK")) {
            AccountInfo &current = accounts->current;
            current.AutoLogin = ui->AutoBox->isChecked();
            current.SavePass = ui->PWInBox->isChecked();
            current.Password = current.SavePass ? ui->PasswordBox->text() : QString();
            current.LastLogin = QDateTime::currentDateTime();
            accounts->save();
            qDebug() << ui->UserNameBox->currentIndex() << detail;
            startClient();
        }
        return;
    }

    if (tag == QLatin1String("PCCode")) {
        machineCode = detail;
        return;
    }

    if (tag != QLatin1String("getLastedVersion"))
        return;

    const QJsonObject reply = QJsonDocument::fromJson(detail.toUtf8()).object();
    latest = versionInfoFromJson(reply.value(QLatin1String("data")).toObject());

    const bool clientRunning = clientIsRunning();
    readInstallRecord();

    const UpdateRoad road = decideUpdateRoad(installed.appVersion, latest.appVersion);
    // A newer version offered without an address to fetch it from cannot be installed;
    // the client that is there still works.
    const bool cannotFetch = latest.apiDown.isEmpty();
    if (road == UpdateRoad::Current || (road == UpdateRoad::Upgrade && cannotFetch)) {
        updating = false;
        ui->InstallInfoBox->setText(QString());
        ui->StateInfo->setText(QStringLiteral("正在为您启动客户端... ..."));
        startClient();
        return;
    }

    show();
    if (clientRunning) {
        ui->StateInfo->setText(QStringLiteral("检测到有重大更新，请退出所有客户端完成更新... ..."));
        updating = false;
        updateKind = 0;
        qDebug() << "Window shown:" << ui->StateInfo->text();
        return;
    }

    // Nothing is installed and nothing can be fetched: say why instead of downloading
    // a bare archive name. (A failed answer carries no address either.)
    if (cannotFetch) {
        updating = false;
        updateKind = 0;
        if (Info.at(1) == QLatin1String("OK"))
            ui->StateInfo->setText(QStringLiteral("服务器没有提供客户端下载地址，请稍后重新打开启动器。"));
        else
            ui->StateInfo->setText(QStringLiteral("无法连接更新服务器，请检查网络后重新打开启动器。（%1）").arg(detail));
        ui->InstallInfoBox->setText(QString());
        qDebug() << "Window shown:" << ui->StateInfo->text();
        return;
    }

    updating = true;
    updateKind = 0;
    ui->InstallInfoBox->setText(QStringLiteral("正在下载资源，请勿关闭此窗口... ..."));
    ui->MainTab->setCurrentIndex(0);
    packageUrl = QUrl(latest.apiDown + packageNames.at(0));
    qDebug() << "Window shown:" << ui->InstallInfoBox->text();
    downloadPackage(packageUrl);
}
