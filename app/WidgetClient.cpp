// Install record and client start: thin window operations over state/ and update/.
#include "app/Widget.h"
#include "ui_Widget.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSettings>

#include "platform/InstallRecordStore.h"
#include "state/InstallRecord.h"
#include "update/ClientLauncher.h"

void Widget::readInstallRecord()
{
    const std::unique_ptr<QSettings> store = platform::openInstallRecord();
    ::readInstallRecord(*store, installed);
    // The install folder is always the launcher's own; a stored "LMPath" is not trusted.
    installed.installPath = QCoreApplication::applicationDirPath();
    ui->UserPathBox->setText(installed.installPath);
}

void Widget::writeInstallRecord()
{
    const std::unique_ptr<QSettings> store = platform::openInstallRecord();
    if (!::writeInstallRecord(*store, installed))
        qDebug() << "Failed to write the install record";
}

void Widget::startClient()
{
    if (clientStarting)
        return;  // already on its way; the window is closing
    clientStarting = true;
    qDebug() << "Start Clirnt";
    launchClientThread();
    updating = false;
    close();
}
