// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QString>

#include <memory>

namespace vurn {

namespace Ui {
class PlainFtpDialog;
}

// Asks whether to upload in the clear to a server that offers no TLS, before
// anything but AUTH TLS has been sent to it. Cancel is the default button,
// so that Enter and Esc both refuse; "Always allow plain FTP for this
// server" makes the choice stand for later uploads too.
class PlainFtpDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PlainFtpDialog)

public:
    enum class Choice {
        Cancel,
        GoOn,       // for this upload
        AlwaysGoOn, // for this one and every later one to the server
    };

    // The server as "host:port".
    explicit PlainFtpDialog(const QString &server, QWidget *parent = nullptr);
    ~PlainFtpDialog() override;

    // Shows the dialog modally and gives the user's choice.
    static Choice ask(const QString &server, QWidget *parent);

    Choice choice() const;
    // The question, whole.
    static QString questionText(const QString &server);

private:
    std::unique_ptr<Ui::PlainFtpDialog> m_ui;
};

} // namespace vurn
