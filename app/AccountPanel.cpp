// The behaviour behind the account widgets of the login page.
#include "app/Widget.h"
#include "ui_Widget.h"

#include <QDebug>
#include <QIcon>
#include <QPixmap>

#include "api/APIHelp.h"
#include "state/AccountStore.h"

QString Widget::headPhotoPath(int userHeadId, int size)
{
    QString path = QStringLiteral("./Res/photo/");
    if (size >= 1 && size <= 4)
        path += QStringLiteral("%1_%2.png").arg(userHeadId).arg(size);
    else
        path += QStringLiteral("%1_4.png").arg(userHeadId);
    return path;
}

void Widget::fillAccountBox()
{
    if (accounts->entries.isEmpty())
        return;
    // The widgets are filled when the form is built; a remembered login goes out now.
    if (ui.isBuilt())
        fillAccountWidgets();
    const AccountInfo &first = accounts->entries.first();
    if (first.AutoLogin)
        api->DoLogin(QString::number(first.userId), first.Password, machineCode);
}

void Widget::fillAccountWidgets()
{
    for (int i = 0; i < accounts->entries.size(); ++i) {
        const AccountInfo &entry = accounts->entries.at(i);
        const QPixmap photo(headPhotoPath(entry.userHeadId, 4));
        // Adding the first item makes it current, which copies that entry into
        // accounts->current before the comparison below.
        if (photo.isNull())
            ui->UserNameBox->insertItem(ui->UserNameBox->count(), QString::number(entry.userId));
        else
            ui->UserNameBox->insertItem(ui->UserNameBox->count(), QIcon(photo), QString::number(entry.userId));
        if (accounts->current.userId == entry.userId)
            ui->UserNameBox->setCurrentIndex(i);
    }
    if (accounts->entries.isEmpty())
        return;
    const AccountInfo first = accounts->entries.first();
    ui->AutoBox->setChecked(first.AutoLogin);
    ui->PWInBox->setChecked(first.SavePass);
    ui->PasswordBox->setText(first.SavePass ? first.Password : QString());
}

void Widget::on_UserNameBox_currentIndexChanged(int index)
{
    // -1 (box emptied) and a typed name confirmed with Enter have no entry to copy.
    if (index < 0 || index >= accounts->entries.size())
        return;

    accounts->current = accounts->entries.at(index);
    qDebug() << accounts->current.UserName;
    if (accounts->current.userId != 0) {
        ui->AutoBox->setChecked(accounts->current.AutoLogin);
        ui->PWInBox->setChecked(accounts->current.SavePass);
        ui->PasswordBox->setText(accounts->current.SavePass ? accounts->current.Password : QString());
    } else {
        ui->PasswordBox->setText(QString());
    }
}

void Widget::on_LoginButton_clicked()
{
    api->DoLogin(ui->UserNameBox->currentText(), ui->PasswordBox->text(), machineCode);
}
