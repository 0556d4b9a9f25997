// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/commandline.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace vurn {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("vurn::CommandLine", text);
}

// The options QGuiApplication, QApplication and the X11 platform plugin take
// out of the command line for themselves. Each takes "-name" and "--name"
// alike; those marked take the next argument as their value, and the ones
// with a "=" form take "-name=value" as well.
struct QtOption {
    QLatin1StringView name;
    bool takesValue;
    bool hasEqualsForm = false;
};

constexpr QtOption QtOptions[] = {
    {QLatin1StringView("platform"), true},
    {QLatin1StringView("platformpluginpath"), true},
    {QLatin1StringView("platformtheme"), true},
    {QLatin1StringView("plugin"), true},
    {QLatin1StringView("qwindowgeometry"), true},
    {QLatin1StringView("geometry"), true},
    {QLatin1StringView("qwindowtitle"), true},
    {QLatin1StringView("title"), true},
    {QLatin1StringView("qwindowicon"), true},
    {QLatin1StringView("icon"), true},
    {QLatin1StringView("style"), true, true},
    {QLatin1StringView("stylesheet"), true, true},
    {QLatin1StringView("session"), true},
    {QLatin1StringView("qmljsdebugger"), true, true},
    {QLatin1StringView("display"), true},
    {QLatin1StringView("name"), true},
    {QLatin1StringView("visual"), true},
    {QLatin1StringView("reverse"), false},
    {QLatin1StringView("widgetcount"), false},
    {QLatin1StringView("testability"), false},
    {QLatin1StringView("nograb"), false},
    {QLatin1StringView("dograb"), false},
    {QLatin1StringView("qdevel"), false},
    {QLatin1StringView("qdebug"), false},
};

} // namespace

QStringList withoutQtOptions(const QStringList &arguments)
{
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == u"--") {
            // What follows is no option, for Qt neither.
            kept.append(arguments.mid(i));
            break;
        }
        if (i == 0 || !argument.startsWith(u'-') || argument == u"-") {
            kept.append(argument);
            continue;
        }
        const QStringView word = QStringView(argument).mid(argument.startsWith(u"--") ? 2 : 1);
        bool isQts = false;
        for (const QtOption &option : QtOptions) {
            if (word == option.name) {
                isQts = true;
                if (option.takesValue && i + 1 < arguments.size())
                    ++i;
                break;
            }
            if (option.hasEqualsForm && word.startsWith(option.name) && word.mid(option.name.size()).startsWith(u'=')) {
                isQts = true;
                break;
            }
        }
        if (!isQts)
            kept.append(argument);
    }
    return kept;
}

CommandLine::CommandLine()
    : m_help({QStringLiteral("h"), QStringLiteral("help")}, tr("Show this help and quit.")),
      m_version({QStringLiteral("v"), QStringLiteral("version")}, tr("Show the version and quit.")),
      m_check(QStringLiteral("check-installation"),
              tr("Check that every toolbar picture loads and that the manual is found, say where, and quit: "
                 "with 1 when something is missing. Where there is no display, add -platform offscreen."))
{
    m_parser.setApplicationDescription(
        tr("Stages web pages under their upload names and sends them to the homestead server by FTP."));
    // Qt's options take one dash, so single-dash words are read as long
    // options here too: "-version" is --version, not -v -e -r ...
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    m_parser.addOptions({m_help, m_version, m_check});
    m_parser.addPositionalArgument(QStringLiteral("fileset"),
                                   tr("A FileSet file (.vurn) to open once vurn has started, as File > Open "
                                      "does: the files it names become the selection of the source list."),
                                   QStringLiteral("[fileset.vurn]"));
}

bool CommandLine::parse(const QStringList &arguments)
{
    if (!m_parser.parse(withoutQtOptions(arguments)))
        return false;
    const QStringList files = m_parser.positionalArguments();
    if (files.size() > 1) {
        m_error = tr("vurn opens one FileSet file at a time, not '%1' and '%2'.").arg(files.at(0), files.at(1));
        return false;
    }
    if (files.size() == 1) {
        if (files.constFirst().isEmpty()) {
            m_error = tr("The FileSet file's name is empty.");
            return false;
        }
        m_fileSet = QDir::cleanPath(QFileInfo(files.constFirst()).absoluteFilePath());
    }
    return true;
}

QString CommandLine::errorText() const
{
    return m_error.isEmpty() ? m_parser.errorText() : m_error;
}

QString CommandLine::usageText() const
{
    const QString help = m_parser.helpText();
    return help.left(help.indexOf(u'\n') + 1) + tr("vurn --help says more.") + u'\n';
}

QString CommandLine::helpText() const
{
    // The files are named by the XDG base directory variables and their
    // defaults: the same places settingsstore.cpp, passwordprotection.cpp,
    // transferlog.cpp and uploadrecord.cpp use.
    return m_parser.helpText() + u'\n'
           + tr("The host box of Setup > GeoCities Server takes:\n"
                "  ftps://host[:port]    FTP over TLS: a server without TLS is an error, and\n"
                "                        nothing is sent\n"
                "  ftp://host[:port]     plain FTP, never TLS\n"
                "  host[:port]           TLS when the server accepts it, plain FTP when the\n"
                "                        server refuses it\n"
                "Every port is 21 unless given; an IPv6 address goes in brackets, as in\n"
                "[::1]:2121. Server certificates are checked against the system's authorities\n"
                "and those of the file SSL_CERT_FILE names, where it is set.\n")
           + u'\n'
           + tr("Files:\n"
                "  ~/.config/vurn/vurn.ini\n"
                "      every setting, and under [TrustedCertificates] the server certificates\n"
                "      you chose to trust ($XDG_CONFIG_HOME/vurn/vurn.ini where that is set)\n"
                "  ~/.local/share/vurn/key\n"
                "      the key that protects the stored password ($XDG_DATA_HOME/vurn/key)\n"
                "  ~/.local/state/vurn/transfers.log\n"
                "      the transfer log, the older part in transfers.log.1\n"
                "      ($XDG_STATE_HOME/vurn/transfers.log)\n"
                "  ~/.local/state/vurn/uploads.sqlite\n"
                "      the upload record, which Skip Unchanged Files reads\n"
                "      ($XDG_STATE_HOME/vurn/uploads.sqlite)\n");
}

} // namespace vurn
