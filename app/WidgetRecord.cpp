// The install record as the window reads and writes it: thin operations over state/.
#include "app/Widget.h"
#include "ui_Widget.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSettings>

#include <memory>

#include "platform/InstallRecordStore.h"
#include "state/InstallRecord.h"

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
