// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/certificatedialog.h"

#include "ui_certificatedialog.h"

#include "ftp/certificatetrust.h"

#include <QDateTime>
#include <QHostAddress>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>

namespace vurn {

namespace {

// Turns a CertificateProblem into the texts of a modal dialog and the user's choice into a bool.
// The constructor fills in everything once, after deciding whether this is a changed certificate
// or merely an unverified one; ask() then runs the dialog. The static text helpers depend on their
// arguments alone. Nothing here stores the decision, so acting on it is left to the caller of
// ask().
QString hostAndPort(const QString &host, quint16 port)
{
    QHostAddress address;
    if (address.setAddress(host) && address.protocol() == QAbstractSocket::IPv6Protocol)
        return QStringLiteral("[%1]:%2").arg(host).arg(port);
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

QString utcText(const QDateTime &when)
{
    // The UTC in the format is quoted literal text, so the conversion must come first; without it
    // a local time would carry the wrong label.
    return when.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'"));
}

// A line edit scrolls to the end of what it is given, which cuts off the
// beginning of a fingerprint that is wider than the box: each field is made
// wide enough for its text, as far as the screen allows, and shows it from
// its first character in any case, whole in its tool tip.
void showWhole(QLineEdit *field, const QString &text)
{
    field->setText(text);
    field->setCursorPosition(0);
    field->setToolTip(text);
    QStyleOptionFrame option;
    option.initFrom(field);
    option.rect = field->rect();
    option.lineWidth = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field);
    option.state |= QStyle::State_Sunken;
    // The line edit keeps two pixels on either side of its text, within its
    // margins, and a little room to spare.
    const QMargins margins = field->textMargins();
    const int textWidth = field->fontMetrics().horizontalAdvance(text) + 2 * 2 + field->fontMetrics().averageCharWidth()
                          + margins.left() + margins.right();
    const QSize needed = field->style()->sizeFromContents(QStyle::CT_LineEdit, &option,
                                                          QSize(textWidth, field->sizeHint().height()), field);
    const QScreen *screen = field->screen();
    const int most = screen ? screen->availableGeometry().width() * 3 / 4 : needed.width();
    field->setMinimumWidth(qMin(needed.width(), most));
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
    showWhole(m_ui->txtHost, server);
    m_ui->txtReason->setPlainText(reasonText(problem.errors));
    showWhole(m_ui->txtFingerprint, fingerprint);
    m_ui->lblFingerprint->setText(m_changed ? tr("New SHA-256 &fingerprint:") : tr("SHA-256 &fingerprint:"));
    m_ui->lblPreviousFingerprint->setVisible(m_changed);
    m_ui->txtPreviousFingerprint->setVisible(m_changed);
    if (m_changed)
        showWhole(m_ui->txtPreviousFingerprint, *problem.previousFingerprint);
    showWhole(m_ui->txtSubject, distinguishedName(problem.certificate, false));
    showWhole(m_ui->txtIssuer, distinguishedName(problem.certificate, true));
    showWhole(m_ui->txtValidity, validityText(problem.certificate));
    // Off unless ticked: a trust given without a second thought lasts only
    // until the program ends.
    m_ui->chkAlwaysTrust->setText(tr("&Always trust this certificate for %1").arg(server));
    m_ui->chkAlwaysTrust->setChecked(false);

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

// Defined here because the header only declares Ui::CertificateDialog, and unique_ptr needs the
// complete type to delete it.
CertificateDialog::~CertificateDialog() = default;

CertificateDialog::Answer CertificateDialog::ask(const CertificateProblem &problem, QWidget *parent)
{
    CertificateDialog dialog(problem, parent);
    if (dialog.exec() != QDialog::Accepted)
        return Answer::Refuse;
    return dialog.alwaysTrust() ? Answer::TrustAlways : Answer::TrustThisRun;
}

bool CertificateDialog::alwaysTrust() const
{
    return m_ui->chkAlwaysTrust->isChecked();
}

QString CertificateDialog::reasonText(const QList<QSslError> &errors)
{
    QStringList lines;
    for (const QSslError &error : errors) {
        const QString line = error.errorString();
        // Compares the wording, not the error, so two certificates of a chain failing for the same
        // reason give one line. The order of first appearance is kept.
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
        // One attribute can have several values, and each gets its own part: OU with A and B
        // becomes "OU=A, OU=B".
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
