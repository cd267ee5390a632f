// Install record and client start: thin window operations over state/ and update/.
#include "app/Widget.h"
#include "ui_Widget.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSettings>
#include <QThread>

#include "platform/InstallRecordStore.h"
#include "state/InstallRecord.h"
#include "state/LauncherLog.h"
#include "update/ClientLauncher.h"

void Widget::readInstallRecord()
{
    const std::unique_ptr<QSettings> store = platform::openInstallRecord();
    ::readInstallRecord(*store, installed);
    // The install folder is always the launcher's own; a stored "LMPath" is not trusted.
    installed.installPath = QCoreApplication::applicationDirPath();
    if (ui.isBuilt())
        ui->UserPathBox->setText(installed.installPath);
}

bool Widget::writeInstallRecord(QString *error)
{
    const std::unique_ptr<QSettings> store = platform::openInstallRecord();
    if (::writeInstallRecord(*store, installed))
        return true;
    qDebug() << "Failed to write the install record" << store->fileName();
    if (error)
        *error = store->fileName();
    return false;
}

void Widget::startClient()
{
    if (clientStarting)
        return;  // already on its way; the window is closing
    clientStarting = true;
    qDebug() << "Start Clirnt";
    QThread *starter = launchClientThread();
    updating = false;
    connect(starter, &QThread::finished, this, &Widget::clientStartEnded);
}

void Widget::clientStartEnded()
{
    const ClientStartResult result = lastClientStart();
    if (result.started) {
        close();
        return;
    }
    // Later backend answers stay ignored: this run ends when the player closes the window.
    failureShown = true;
    updating = false;
    ui->MainTab->setCurrentIndex(0);
    ui->StateInfo->setWordWrap(true);
    ui->StateInfo->setText(LauncherLog::withLocation(QStringLiteral("客户端启动失败（%1）").arg(result.error)));
    ui->InstallInfoBox->setText(QStringLiteral("请确认安装目录中的 VUZadeDiz.exe 完好，然后重新打开启动器。"));
    show();
    qDebug().noquote() << "Window shown:" << ui->StateInfo->text();
}
