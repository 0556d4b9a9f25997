// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/application.h"
#include "ui/fontwarmup.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

namespace {

// vurn's own options. Qt's (-platform, -style, -reverse, ...) are taken out
// of the arguments by QApplication before these are checked, and take one
// dash, so single-dash words are read as long options here too.
class CommandLine
{
public:
    CommandLine()
        : m_help({QStringLiteral("h"), QStringLiteral("help")},
                 QCoreApplication::translate("main", "Show this help and quit.")),
          m_version({QStringLiteral("v"), QStringLiteral("version")},
                    QCoreApplication::translate("main", "Show the version and quit.")),
          m_check(QStringLiteral("check-installation"),
                  QCoreApplication::translate("main", "Check that the toolbar pictures and the manual are found."))
    {
        m_parser.setApplicationDescription(QCoreApplication::translate(
            "main", "Stages web pages under their upload names and sends them to the homestead server by FTP."));
        m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        m_check.setFlags(QCommandLineOption::HiddenFromHelp);
        m_parser.addOptions({m_help, m_version, m_check});
    }

    // Whether every argument is one of ours; otherwise errorText() says why.
    bool parse(const QStringList &arguments)
    {
        if (!m_parser.parse(arguments))
            return false;
        const QStringList extra = m_parser.positionalArguments();
        if (!extra.isEmpty()) {
            m_error = QCoreApplication::translate("main", "vurn takes no arguments: '%1'.").arg(extra.constFirst());
            return false;
        }
        return true;
    }

    QString errorText() const { return m_error.isEmpty() ? m_parser.errorText() : m_error; }
    bool wantsHelp() const { return m_parser.isSet(m_help); }
    bool wantsVersion() const { return m_parser.isSet(m_version); }
    bool wantsCheck() const { return m_parser.isSet(m_check); }
    QString helpText() const { return m_parser.helpText(); }

private:
    QCommandLineParser m_parser;
    QCommandLineOption m_help;
    QCommandLineOption m_version;
    QCommandLineOption m_check;
    QString m_error;
};

int answer(const QString &text, FILE *stream, int status)
{
    QTextStream(stream) << text;
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    // --help and --version answer before any window system is touched, so
    // that they work on a terminal without a display. Other options are
    // judged once QApplication has taken out the ones it reads itself.
    {
        QStringList arguments;
        for (int i = 0; i < argc; ++i)
            arguments.append(QString::fromLocal8Bit(argv[i]));
        CommandLine early;
        early.parse(arguments);
        if (early.wantsHelp() || early.wantsVersion()) {
            QCoreApplication app(argc, argv);
            if (early.wantsHelp())
                return answer(early.helpText(), stdout, 0);
            return answer(QStringLiteral("vurn " VURN_VERSION "\n"), stdout, 0);
        }
    }

    QApplication app(argc, argv);
    // Runs while the main window is made; joined at the end.
    const vurn::FontWarmUp fonts;
    vurn::setUpApplication();
    CommandLine commandLine;
    if (!commandLine.parse(QCoreApplication::arguments()))
        return answer(QStringLiteral("vurn: %1\n\n%2").arg(commandLine.errorText(), commandLine.helpText()), stderr, 2);
    if (commandLine.wantsCheck())
        return vurn::checkInstallation();
    return vurn::runApplication();
}
