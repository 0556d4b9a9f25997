// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/certificatedialog.h"

#include "ui_certificatedialog.h"

#include "ftp/certificatetrust.h"

#include <QDateTime>
#include <QHostAddress>
#include <QPushButton>

namespace vurn {

namespace {

QString hostAndPort(const QString &host, quint16 port)
{
    QHostAddress address;
    if (address.setAddress(host) && address.protocol() == QAbstractSocket::IPv6Protocol)
        return QStringLiteral("[%1]:%2").arg(host).arg(port);
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

QString utcText(const QDateTime &when)
{
    return when.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'"));
}

} // namespace

CertificateDialog::CertificateDialog(const CertificateProblem &problem, QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::CertificateDialog>())
{
    m_ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    const QString server = hostAndPort(problem.host, problem.port);
    const QString fingerprint = sha256Fingerprint(problem.certificate);
    m_changed = problem.previousFingerprint.has_value() && *problem.previousFingerprint != fingerprint;

    if (m_changed) {
        setWindowTitle(tr("vurn - Certificate Changed"));
        m_ui->lblIntro->setText(tr("The server %1 shows another certificate than the one you chose to trust "
                                   "before, and it could not be verified. Nothing has been sent to the "
                                   "server.")
                                    .arg(server));
        m_ui->lblAdvice->setText(tr("A server's certificate changes when it is renewed, but also when someone "
                                    "intercepts the connection to it. Trust the new certificate "
                                    "only if you know that the server really uses it, for example by "
                                    "comparing its fingerprint with the one the server's operator "
                                    "publishes."));
    } else {
        setWindowTitle(tr("vurn - Unverified Certificate"));
        m_ui->lblIntro->setText(tr("The certificate of the server %1 could not be verified. Nothing has been "
                                   "sent to the server.")
                                    .arg(server));
        m_ui->lblAdvice->setText(tr("Trust this certificate only if you know that the server really uses it, "
                                    "for example by comparing its fingerprint with the one the server's "
                                    "operator publishes. Otherwise someone may be reading what you send."));
    }
    m_ui->txtHost->setText(server);
    m_ui->txtReason->setPlainText(reasonText(problem.errors));
    m_ui->txtFingerprint->setText(fingerprint);
    m_ui->lblFingerprint->setText(m_changed ? tr("New SHA-256 &fingerprint:") : tr("SHA-256 &fingerprint:"));
    m_ui->lblPreviousFingerprint->setVisible(m_changed);
    m_ui->txtPreviousFingerprint->setVisible(m_changed);
    if (m_changed)
        m_ui->txtPreviousFingerprint->setText(*problem.previousFingerprint);
    m_ui->txtSubject->setText(distinguishedName(problem.certificate, false));
    m_ui->txtIssuer->setText(distinguishedName(problem.certificate, true));
    m_ui->txtValidity->setText(validityText(problem.certificate));

    // A screen reader announces each box by its label (the buddy); the
    // introduction is the dialog's description.
    setAccessibleName(windowTitle());
    setAccessibleDescription(m_ui->lblIntro->text());
    m_ui->txtReason->setAccessibleName(tr("Reason"));

    connect(m_ui->btnTrust, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Refusing is the safe answer, so it is where the focus and Enter go.
    m_ui->btnTrust->setAutoDefault(false);
    m_ui->btnCancel->setDefault(true);
    m_ui->btnCancel->setFocus();
    adjustSize();
}

CertificateDialog::~CertificateDialog() = default;

bool CertificateDialog::ask(const CertificateProblem &problem, QWidget *parent)
{
    CertificateDialog dialog(problem, parent);
    return dialog.exec() == QDialog::Accepted;
}

QString CertificateDialog::reasonText(const QList<QSslError> &errors)
{
    QStringList lines;
    for (const QSslError &error : errors) {
        const QString line = error.errorString();
        if (!lines.contains(line))
            lines << line;
    }
    if (lines.isEmpty())
        return tr("The certificate could not be verified.");
    return lines.join(u'\n');
}

QString CertificateDialog::distinguishedName(const QSslCertificate &certificate, bool issuer)
{
    const QList<QByteArray> attributes = issuer ? certificate.issuerInfoAttributes()
                                                : certificate.subjectInfoAttributes();
    QStringList parts;
    for (const QByteArray &attribute : attributes) {
        const QStringList values = issuer ? certificate.issuerInfo(attribute) : certificate.subjectInfo(attribute);
        for (const QString &value : values)
            parts << QString::fromLatin1(attribute) + u'=' + value;
    }
    return parts.join(QStringLiteral(", "));
}

QString CertificateDialog::validityText(const QSslCertificate &certificate)
{
    return tr("%1 to %2").arg(utcText(certificate.effectiveDate()), utcText(certificate.expiryDate()));
}

} // namespace vurn
