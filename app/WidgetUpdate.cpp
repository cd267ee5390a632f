// The update road as the window shows it. The road itself (download, check, install,
// record) is PackageUpdate's; the window hands it the offered version, shows its
// progress, and on its one outcome either starts the client or shows the failure with
// a retry button in a window that may be closed.
#include "app/Widget.h"
#include "ui_Widget.h"

#include <QDebug>
#include <QLayout>
#include <QPushButton>

#include "platform/Shortcut.h"
#include "state/LauncherLog.h"
#include "update/DesktopShortcut.h"
#include "update/PackageUpdate.h"

UpdateTarget Widget::updateTarget(const QUrl &url, const QString &installFolder) const
{
    UpdateTarget target;
    target.packageUrl = url;
    // The download goes to the launcher's own folder, whatever the current folder is.
    target.downloadFolder = appDir.absolutePath();
    target.installDir = installFolder.isEmpty() ? installed.installPath : installFolder;
    target.installed = installed;
    target.offered = latest;
    target.shortcutTarget = platform::shortcutTarget(installed.installPath);
    target.shortcutPath = desktopShortcutPath();
    return target;
}

PackageUpdate *Widget::packageUpdate()
{
    if (!updater) {
        updater = new PackageUpdate(this);
        connect(updater, &PackageUpdate::downloadProgress, this, &Widget::updateDataReadProgress);
        connect(updater, &PackageUpdate::installProgress, this, &Widget::showInstallProgress);
        connect(updater, &PackageUpdate::succeeded, this, &Widget::finishInstallation);
        connect(updater, &PackageUpdate::failed, this, &Widget::failUpdate);
    }
    return updater;
}

void Widget::downloadPackage(QUrl url)
{
    ui->UpdateProgress->setFormat(QStringLiteral("%p%"));
    ui->UpdateProgress->setValue(0);
    // The install folder is the one the progress page shows.
    if (!packageUpdate()->start(updateTarget(url, ui->UserPathBox->text())))
        qDebug() << "An update is already running";
}

void Widget::updateDataReadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    // The bar takes int: it gets the low 32 bits; its text is computed from the full counts.
    ui->UpdateProgress->setMaximum(static_cast<int>(bytesTotal));
    ui->UpdateProgress->setValue(static_cast<int>(bytesReceived));
    ui->UpdateProgress->setFormat(updater->barText(bytesReceived, bytesTotal));
}

void Widget::installPackage(QString archiveName, QString installFolder)
{
    if (!packageUpdate()->install(updateTarget(packageUrl, installFolder), archiveName))
        qDebug() << "An installation is already running";
}

void Widget::showInstallProgress(int done, int total)
{
    ui->UpdateProgress->setFormat(QStringLiteral("%p%"));
    ui->UpdateProgress->setMaximum(qMax(total, 1));
    ui->UpdateProgress->setValue(done);
    QString text = QStringLiteral("正在安装资源，请勿关闭此窗口... ...");
    if (total > 0)
        text += QStringLiteral(" %1/%2").arg(done).arg(total);
    ui->InstallInfoBox->setText(text);
}

void Widget::finishInstallation(const VersionInfo &recorded)
{
    installed = recorded;
    startClient();
}

void Widget::failUpdate(const QString &what, const QString &detail, bool retryable)
{
    updating = false;
    failureShown = true;

    if (stateTextBeforeFailure.isNull())
        stateTextBeforeFailure = ui->StateInfo->text();
    ui->StateInfo->setWordWrap(true);  // the reason and the log's place may not fit one line
    const QString text = retryable ? QStringLiteral("%1：%2。点击重试").arg(what, detail)
                                   : QStringLiteral("%1：%2。").arg(what, detail);
    ui->StateInfo->setText(LauncherLog::withLocation(text));
    ui->InstallInfoBox->setText(QStringLiteral("可以关闭此窗口，下次启动时会重新更新。"));
    ui->UpdateProgress->setFormat(QStringLiteral("%p%"));

    if (retryable && !retryButton) {
        QWidget *row = ui->InstallInfoBox->parentWidget();
        retryButton = new QPushButton(QStringLiteral("重试"), row);
        if (row->layout())
            row->layout()->addWidget(retryButton);
        connect(retryButton, &QPushButton::clicked, this, &Widget::retryUpdate);
    }
    if (retryButton)
        retryButton->setVisible(retryable);
    qDebug().noquote() << "Update failed, the window may be closed:" << ui->StateInfo->text();
}

void Widget::retryUpdate()
{
    if (updating)
        return;
    if (retryButton)
        retryButton->hide();
    failureShown = false;
    updating = true;
    updateKind = 0;
    ui->MainTab->setCurrentIndex(0);
    ui->StateInfo->setText(stateTextBeforeFailure);
    ui->InstallInfoBox->setText(QStringLiteral("正在下载资源，请勿关闭此窗口... ..."));
    qDebug() << "Update retried:" << packageUrl;
    downloadPackage(packageUrl);
}
