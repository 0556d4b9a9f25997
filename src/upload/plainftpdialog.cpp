// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/plainftpdialog.h"

#include "ui_plainftpdialog.h"

#include <QPushButton>
#include <QStyle>

namespace vurn {

PlainFtpDialog::PlainFtpDialog(const QString &server, QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::PlainFtpDialog>())
{
    m_ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    m_ui->lblIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(iconSize));
    m_ui->lblQuestion->setText(questionText(server));

    // A screen reader reads the question as the dialog's description; the
    // check box and the buttons speak for themselves.
    setAccessibleName(windowTitle());
    setAccessibleDescription(m_ui->lblQuestion->text());
    m_ui->lblQuestion->setAccessibleName(tr("Question"));

    connect(m_ui->btnGoOn, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Refusing is the safe answer, so it is where the focus and Enter go.
    m_ui->btnGoOn->setAutoDefault(false);
    m_ui->btnCancel->setDefault(true);
    m_ui->btnCancel->setFocus();
    adjustSize();
}

PlainFtpDialog::~PlainFtpDialog() = default;

QString PlainFtpDialog::questionText(const QString &server)
{
    return tr("The server %1 does not offer TLS. If you go on, your e-mail address and the names of your files, "
              "which hold your password, cross the network unencrypted.")
        .arg(server);
}

PlainFtpDialog::Choice PlainFtpDialog::choice() const
{
    if (result() != QDialog::Accepted)
        return Choice::Cancel;
    return m_ui->chkAlwaysPlain->isChecked() ? Choice::AlwaysGoOn : Choice::GoOn;
}

PlainFtpDialog::Choice PlainFtpDialog::ask(const QString &server, QWidget *parent)
{
    PlainFtpDialog dialog(server, parent);
    dialog.exec();
    return dialog.choice();
}

} // namespace vurn
