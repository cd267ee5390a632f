// The update road of the window: download of the client package through the web
// engine, its installation off the GUI thread, and what the window shows when either
// fails (a plain reason, a retry button, and a window that may be closed).
#include "app/Widget.h"
#include "ui_Widget.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QLayout>
#include <QPushButton>

#include "platform/Shortcut.h"
#include "state/LauncherLog.h"
#include "update/ArchiveName.h"
#include "update/DesktopShortcut.h"
#include "update/DiskSpace.h"
#include "update/DownloadWatch.h"
#include "update/PackageDownload.h"
#include "update/PackageInstaller.h"

namespace {

const QString DownloadFailed = QStringLiteral("下载失败");
const QString InstallFailed = QStringLiteral("安装失败");

} // namespace

void Widget::downloadPackage(QUrl url)
{
    const QString stale = appDir.filePath(packageNames.value(0));
    if (QFile::remove(stale))
        qDebug() << "File deleted:" << stale;
    else
        qDebug() << "Failed to delete file:" << stale;

    const QString name = archiveNameFromUrl(url);
    qDebug() << "Archive name:" << name;
    if (name.isEmpty()) {
        failUpdate(DownloadFailed, QStringLiteral("下载地址中没有文件名（%1）").arg(url.toString()));
        return;
    }
    // The download goes to the launcher's own folder, whatever the current folder is.
    archivePath = QFileInfo(appDir.absoluteFilePath(name)).absoluteFilePath();

    downloadSpaceChecked = latest.packageSize >= 0;
    if (downloadSpaceChecked) {
        const QString space = lackOfSpace(appDir.absolutePath(), latest.packageSize);
        if (!space.isEmpty()) {
            failUpdate(DownloadFailed, space);
            return;
        }
    }

    // The download module (and with it the web engine) is loaded only here: the
    // everyday road never downloads.
    if (!download) {
        QString error;
        download = PackageDownload::create(this, &error);
        if (!download) {
            failUpdate(DownloadFailed, error);
            return;
        }
        connect(download, &PackageDownload::progress, this, &Widget::updateDataReadProgress);
        connect(download, &PackageDownload::finished, this, &Widget::httpFinished);
    }
    if (!downloadWatch) {
        downloadWatch = new DownloadWatch(this);
        connect(downloadWatch, &DownloadWatch::stalled, this, [this] {
            abandonDownload(DownloadFailed, QStringLiteral("60 秒内没有收到任何数据"));
        });
    }
    downloadWatch->start();
    download->start(url, archivePath);
    ui->UpdateProgress->setFormat(QStringLiteral("%p%"));
    ui->UpdateProgress->setValue(0);
}

void Widget::updateDataReadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    // The bar takes int: it gets the low 32 bits; its text is computed from the full counts.
    ui->UpdateProgress->setMaximum(static_cast<int>(bytesTotal));
    ui->UpdateProgress->setValue(static_cast<int>(bytesReceived));
    if (downloadWatch) {
        downloadWatch->progressed(bytesReceived, bytesTotal);
        ui->UpdateProgress->setFormat(downloadWatch->barText(bytesReceived, bytesTotal));
    }
    // Without an offered size the first announced length is checked against free space.
    if (!downloadSpaceChecked && bytesTotal > 0) {
        downloadSpaceChecked = true;
        const QString space = lackOfSpace(appDir.absolutePath(), bytesTotal - bytesReceived);
        if (!space.isEmpty())
            abandonDownload(DownloadFailed, space);
    }
}

void Widget::httpFinished(bool ok, const QString &reason)
{
    if (downloadWatch)
        downloadWatch->stop();
    if (!ok) {
        abandonDownload(DownloadFailed, reason);
        return;
    }
    // The install folder is the one the progress page shows.
    installPackage(archivePath, ui->UserPathBox->text());
}

void Widget::installPackage(QString archiveName, QString installFolder)
{
    if (archiveName.isEmpty()) {
        failUpdate(DownloadFailed, QStringLiteral("没有可安装的文件"));
        return;
    }
    const QString archive = appDir.absoluteFilePath(archiveName);
    if (!QFileInfo(archive).isFile()) {
        failUpdate(DownloadFailed, QStringLiteral("找不到下载的文件“%1”").arg(archive));
        return;
    }
    if (installFolder.isEmpty())
        installFolder = installed.installPath;
    if (installFolder.isEmpty()) {
        failUpdate(InstallFailed, QStringLiteral("安装目录未知"));
        return;
    }

    if (!installer) {
        installer = new PackageInstaller(this);
        connect(installer, &PackageInstaller::progress, this, &Widget::showInstallProgress);
        connect(installer, &PackageInstaller::finished, this, &Widget::installationEnded);
    }
    archivePath = archive;
    showInstallProgress(0, 0);
    InstallJob job;
    job.archivePath = archive;
    job.installDir = installFolder;
    job.expectedSha256 = latest.packageSha256;
    job.expectedSize = latest.packageSize;
    qDebug() << "Installing" << archive << "into" << installFolder;
    if (!installer->start(job))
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

void Widget::installationEnded(bool ok, bool badDownload, const QString &errorText)
{
    if (ok) {
        finishInstallation();
        return;
    }
    // An archive that is not the one offered must not be picked up again.
    if (badDownload)
        QFile::remove(archivePath);
    failUpdate(badDownload ? DownloadFailed : InstallFailed, errorText);
}

void Widget::finishInstallation()
{
    installed.appVersion = latest.appVersion;
    installed.emotionVersion = latest.emotionVersion;
    installed.flowerVersion = latest.flowerVersion;
    installed.levelVersion = latest.levelVersion;
    installed.propVersion = latest.propVersion;
    installed.sealVersion = latest.sealVersion;

    const QString target = platform::shortcutTarget(installed.installPath);
    qDebug() << "璐摩ZAVE" << target;
    QString error;
    // A missing shortcut does not stop the client from starting.
    if (!placeDesktopShortcut(target, desktopShortcutPath(), &error))
        qDebug() << "Shortcut not made:" << error;

    QString recordError;
    if (!writeInstallRecord(&recordError)) {
        // The next start would take the new files for the old version; a retry writes it again.
        failUpdate(InstallFailed, QStringLiteral("无法保存安装记录（%1）").arg(recordError));
        return;
    }
    startClient();
}

void Widget::failUpdate(const QString &what, const QString &detail)
{
    if (downloadWatch)
        downloadWatch->stop();
    updating = false;
    failureShown = true;

    if (stateTextBeforeFailure.isNull())
        stateTextBeforeFailure = ui->StateInfo->text();
    ui->StateInfo->setWordWrap(true);  // the reason and the log's place may not fit one line
    ui->StateInfo->setText(LauncherLog::withLocation(QStringLiteral("%1：%2。点击重试").arg(what, detail)));
    ui->InstallInfoBox->setText(QStringLiteral("可以关闭此窗口，下次启动时会重新更新。"));
    ui->UpdateProgress->setFormat(QStringLiteral("%p%"));

    if (!retryButton) {
        QWidget *row = ui->InstallInfoBox->parentWidget();
        retryButton = new QPushButton(QStringLiteral("重试"), row);
        if (row->layout())
            row->layout()->addWidget(retryButton);
        connect(retryButton, &QPushButton::clicked, this, &Widget::retryUpdate);
    }
    retryButton->show();
    qDebug().noquote() << "Update failed, the window may be closed:" << ui->StateInfo->text();
}

void Widget::abandonDownload(const QString &what, const QString &detail)
{
    if (download)
        download->abandon();
    // Half a download is never installed later by mistake.
    if (!archivePath.isEmpty())
        QFile::remove(archivePath);
    failUpdate(what, detail);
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
