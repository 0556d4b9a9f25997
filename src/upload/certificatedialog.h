// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ftp/ftpclient.h"

#include <QDialog>
#include <QString>

#include <memory>

namespace vurn {

namespace Ui {
class CertificateDialog;
}

// A server certificate that failed verification, as the user is asked about
// it: what the client reported.
using CertificateProblem = FtpClient::UntrustedCertificate;

// Asks whether to trust a server certificate that failed verification, before
// anything is sent: the host, why it failed, the certificate's SHA-256
// fingerprint, subject, issuer and validity. When the host showed another,
// trusted certificate before, the dialog says that the certificate changed
// and shows both fingerprints, each whole. Cancel is the default button, so
// that Enter and Esc both refuse; exec() gives Accepted only for "Trust this
// certificate", and the check box below the details, off until the user
// ticks it, says whether the trust is to be remembered or kept for this run
// only.
class CertificateDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CertificateDialog)

public:
    enum class Answer {
        Refuse,
        TrustThisRun, // until the program ends, never written down
        TrustAlways,  // remembered in the settings
    };

    explicit CertificateDialog(const CertificateProblem &problem, QWidget *parent = nullptr);
    ~CertificateDialog() override;

    // Shows the dialog modally and says what the user chose. Call it outside
    // any signal of the socket (after the failed handshake), never from
    // inside Qt's TLS code.
    static Answer ask(const CertificateProblem &problem, QWidget *parent);

    bool showsChangedCertificate() const { return m_changed; }
    // Whether "Always trust this certificate" is ticked.
    bool alwaysTrust() const;

    // The reasons verification failed, one a line, in the user's words.
    static QString reasonText(const QList<QSslError> &errors);
    // "CN=..., O=..." of a subject or an issuer.
    static QString distinguishedName(const QSslCertificate &certificate, bool issuer);
    static QString validityText(const QSslCertificate &certificate);

private:
    const std::unique_ptr<Ui::CertificateDialog> m_ui;
    bool m_changed = false;
};

} // namespace vurn
