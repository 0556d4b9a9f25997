// SPDX-License-Identifier: GPL-3.0-or-later
#include "setup/userinfo.h"

#include "ui_userinfo.h"

#include "core/settings.h"
#include "ui/messagebox.h"
#include "ui/placement.h"

namespace vurn {

UserInfo::UserInfo(QWidget *parent)
    : SetupDialog(parent), m_ui(std::make_unique<Ui::UserInfo>())
{
    m_ui->setupUi(this);
    disarmButtons();
    useFixedFrame();
    setHeadingFonts(m_ui->lblHeading, m_ui->lblSubheading);

    // Enter moves between the name and the password, and from the password
    // back to the name: the e-mail box is reached only by Tab or the mouse.
    connect(m_ui->ctrlUserName, &QLineEdit::returnPressed, this, [this] { m_ui->ctrlUserPassword->setFocus(); });
    connect(m_ui->ctrlUserPassword, &QLineEdit::returnPressed, this, [this] { m_ui->ctrlUserName->setFocus(); });
    connect(m_ui->btnSave, &QPushButton::clicked, this, &UserInfo::save);
    connect(m_ui->btnCancel, &QPushButton::clicked, this, &UserInfo::reject);

    load();
}

UserInfo::~UserInfo() = default;

void UserInfo::load()
{
    CentreForm(this, 0);
    // No defaults: a value never stored shows as an empty box.
    m_ui->ctrlUserName->setText(settings::read(settings::MemberName));
    m_ui->ctrlUserPassword->setText(settings::read(settings::MemberPassword));
    m_ui->ctrlEmailAddress->setText(settings::read(settings::EmailAddress));
    m_ui->ctrlUserName->setFocus();
}

void UserInfo::save()
{
    const QString name = m_ui->ctrlUserName->text();
    const QString password = m_ui->ctrlUserPassword->text();
    const QString email = m_ui->ctrlEmailAddress->text();
    // The three are stored together or not at all; on failure the dialog
    // stays open with everything typed.
    const Status saved = settings::writeAll({
        {settings::MemberName, name},
        {settings::MemberPassword, password},
        {settings::EmailAddress, email},
    });
    if (!MessageBox::report(this, saved))
        return;

    m_saved = Member{name, password, email};
    accept();
}

} // namespace vurn
