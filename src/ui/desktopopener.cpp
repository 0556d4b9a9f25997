// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/desktopopener.h"

#include "ui/messagebox.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QProcess>
#include <QUrl>

namespace vurn {

namespace {

// Enough of the opener's complaint to say why, not a browser's whole log.
constexpr qsizetype KeptErrorBytes = 2048;

// The hook lives in a function-local static returned by reference, so that setOpenerForTests can
// assign through it. It starts as an empty function, which tests false.
std::function<bool(const QUrl &)> &testHook()
{
    static std::function<bool(const QUrl &)> hook;
    return hook;
}

// Counts process objects, not processes: an opener that has ended still counts until the event
// loop carries out its deleteLater().
qsizetype &running()
{
    static qsizetype count = 0;
    return count;
}

QString &openerProgram()
{
    static QString program = QStringLiteral("xdg-open");
    return program;
}

QString tr(const char *text)
{
    return QCoreApplication::translate("vurn::DesktopOpener", text);
}

QString addressText(const QUrl &url)
{
    return url.isLocalFile() ? QDir::toNativeSeparators(url.toLocalFile()) : url.toString();
}

Error explain(const QUrl &url, const QString &what, const QString &reason)
{
    return Error{Error::Kind::Other, tr("%1 could not be opened.\nYou can open it by hand: %2\nReason: %3")
                     .arg(what, addressText(url), reason)};
}

} // namespace

void openUrl(const QUrl &url, const QString &what, std::function<void(const Error &)> onFailure)
{
    // With a hook set, onFailure runs before openUrl returns, and no process is created or
    // counted.
    if (testHook()) {
        if (!testHook()(url))
            onFailure(explain(url, what, tr("no program could be started for it")));
        return;
    }

    // No parent: a process object that is destroyed kills its process, and a
    // browser started in the foreground by the opener must outlive vurn. The
    // object deletes itself when the opener ends.
    auto *process = new QProcess;
    ++running();
    QObject::connect(process, &QObject::destroyed, [] { --running(); });
    process->setProgram(openerProgram());
    // The address is passed as a single argument without a shell, so characters such as & or ; in
    // it need no quoting.
    process->setArguments({url.toString(QUrl::FullyEncoded)});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    // Both handlers below append to this one buffer, which lives as long as either of them holds
    // it.
    auto complaint = std::make_shared<QByteArray>();
    QObject::connect(process, &QProcess::readyReadStandardError, process, [process, complaint] {
        complaint->append(process->readAllStandardError());
        // The end of the output is kept: with 1500 bytes held and 1000 more arriving, the first
        // 452 go and the last 2048 stay.
        if (complaint->size() > KeptErrorBytes)
            complaint->remove(0, complaint->size() - KeptErrorBytes);
    });
    const QString program = openerProgram();
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, url, what, onFailure, program](QProcess::ProcessError error) {
                         // Any other error is left to the finished handler. After FailedToStart
                         // there is no finished signal, so this branch has to report and delete
                         // the object itself.
                         if (error != QProcess::FailedToStart)
                             return;
                         onFailure(explain(url, what,
                                           tr("the opener %1 could not be started: %2")
                                               .arg(program, process->errorString())));
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::finished, process,
                     [process, url, what, onFailure, program, complaint](int code, QProcess::ExitStatus status) {
                         // Takes in what arrived after the last readyRead signal, before the text
                         // is used for the message.
                         complaint->append(process->readAllStandardError());
                         process->deleteLater();
                         if (status == QProcess::NormalExit && code == 0)
                             return;
                         // The exit code means something only after a normal exit, so a killed
                         // opener is described without one.
                         QString reason = status == QProcess::NormalExit
                                              ? tr("the opener %1 ended with exit status %2").arg(program).arg(code)
                                              : tr("the opener %1 was ended by a signal").arg(program);
                         const QString said = QString::fromLocal8Bit(*complaint).trimmed();
                         if (!said.isEmpty())
                             reason += u'\n' + tr("It said: %1").arg(said);
                         onFailure(explain(url, what, reason));
                     });
    // Started last, with the handlers already connected, so that an early failure is not missed.
    process->start();
}

void openOrExplain(QWidget *parent, const QUrl &url, const QString &what)
{
    // The box may come after the window that asked has gone.
    QPointer<QWidget> guard(parent);
    // The guard turns null when the window is destroyed, and the box is then shown without a
    // parent.
    openUrl(url, what, [guard](const Error &error) { MessageBox::error(guard.data(), error.message); });
}

qsizetype openersRunning()
{
    return running();
}

void setOpenerForTests(std::function<bool(const QUrl &)> hook)
{
    testHook() = std::move(hook);
}

void setOpenerProgramForTests(const QString &program)
{
    openerProgram() = program.isEmpty() ? QStringLiteral("xdg-open") : program;
}

} // namespace vurn
