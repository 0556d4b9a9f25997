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
                 "with 1 when something is missing. Where there is no display, add -platform offscreen.")),
      m_convert(QStringLiteral("convert"),
                tr("Without a window: stage the files of the FileSet given (without one, every file of the "
                   "source folder) in the staging folder, as Convert does, with Delete Before Convert and "
                   "Autorename HTM as stored.")),
      m_upload(QStringLiteral("upload"),
               tr("Without a window: send every file of the staging folder, as Upload does with all of them "
                  "selected, with Delete After Upload, Skip Unchanged Files and Several Connections as stored. "
                  "With --convert, after staging; not when some file could not be staged.")),
      m_skipUnchanged(QStringLiteral("skip-unchanged"),
                      tr("With --upload, for this run: skip the files the upload record says the server has as "
                         "they are.")),
      m_noSkipUnchanged(QStringLiteral("no-skip-unchanged"), tr("With --upload, for this run: send every file.")),
      m_connections(QStringLiteral("connections"),
                    tr("With --upload, for this run: up to N connections to the server (1 to 4)."),
                    QStringLiteral("N")),
      m_deleteAfterUpload(QStringLiteral("delete-after-upload"),
                          tr("With --upload, for this run: delete the staged copies once every file is sent.")),
      m_keepStaged(QStringLiteral("keep-staged"), tr("With --upload, for this run: keep the staged copies.")),
      m_dryRun(QStringLiteral("dry-run"),
               tr("With --convert or --upload: say what would be staged, deleted and sent, and touch nothing: no "
                  "file, no server, no record, no log.")),
      m_quiet({QStringLiteral("q"), QStringLiteral("quiet")},
              tr("With --convert or --upload: print errors only.")),
      m_json(QStringLiteral("json"),
             tr("With --convert or --upload: print one JSON object per event on standard output, for another "
                "program to read; standard error then has the errors only.")),
      m_trustCertificate(QStringLiteral("trust-certificate"),
                         tr("With --upload: trust the server's certificate that has this SHA-256 fingerprint "
                            "although it fails verification, and remember it for the server, as the certificate "
                            "dialog's Always trust does. A refused certificate's message gives the fingerprint."),
                         QStringLiteral("SHA256-FINGERPRINT")),
      m_allowPlain(QStringLiteral("allow-plain"),
                   tr("With --upload, for this run: where the host has no scheme and the server offers no TLS, "
                      "send by plain FTP anyway (otherwise nothing is sent, unless that was allowed for good in "
                      "the window)."))
{
    m_parser.setApplicationDescription(
        tr("Stages web pages under their upload names and sends them to the homestead server by FTP."));
    // Qt's options take one dash, so single-dash words are read as long
    // options here too: "-version" is --version, not -v -e -r ...
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    m_parser.addOptions({m_help, m_version, m_check, m_convert, m_upload, m_skipUnchanged, m_noSkipUnchanged,
                         m_connections, m_deleteAfterUpload, m_keepStaged, m_dryRun, m_quiet, m_json,
                         m_trustCertificate, m_allowPlain});
    m_parser.addPositionalArgument(QStringLiteral("fileset"),
                                   tr("A FileSet file (.vurn) to open once vurn has started, as File > Open "
                                      "does: the files it names become the selection of the source list. "
                                      "With --convert, the FileSet whose files are staged."),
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
    return checkPublishOptions();
}

bool CommandLine::checkPublishOptions()
{
    m_publish.convert = m_parser.isSet(m_convert);
    m_publish.upload = m_parser.isSet(m_upload);
    const auto name = [](const QCommandLineOption &option) { return QStringLiteral("--") + option.names().constLast(); };
    if (!wantsPublish()) {
        for (const QCommandLineOption *option : {&m_skipUnchanged, &m_noSkipUnchanged, &m_connections,
                                                 &m_deleteAfterUpload, &m_keepStaged, &m_dryRun, &m_quiet, &m_json,
                                                 &m_trustCertificate, &m_allowPlain}) {
            if (m_parser.isSet(*option)) {
                m_error = tr("%1 goes with --convert or --upload.").arg(name(*option));
                return false;
            }
        }
        return true;
    }
    if (!m_publish.upload) {
        for (const QCommandLineOption *option : {&m_skipUnchanged, &m_noSkipUnchanged, &m_connections,
                                                 &m_deleteAfterUpload, &m_keepStaged, &m_trustCertificate,
                                                 &m_allowPlain}) {
            if (m_parser.isSet(*option)) {
                m_error = tr("%1 goes with --upload.").arg(name(*option));
                return false;
            }
        }
    }
    if (m_parser.isSet(m_check)) {
        m_error = tr("--check-installation does not go with --convert or --upload.");
        return false;
    }
    if (!m_fileSet.isEmpty() && !m_publish.convert) {
        m_error = tr("A FileSet goes with --convert: --upload sends every file of the staging folder.");
        return false;
    }
    for (const auto &[on, off] : {std::pair{&m_skipUnchanged, &m_noSkipUnchanged},
                                  std::pair{&m_deleteAfterUpload, &m_keepStaged}}) {
        if (m_parser.isSet(*on) && m_parser.isSet(*off)) {
            m_error = tr("%1 and %2 do not go together.").arg(name(*on), name(*off));
            return false;
        }
        if (m_parser.isSet(*on) || m_parser.isSet(*off)) {
            const bool value = m_parser.isSet(*on);
            if (on == &m_skipUnchanged)
                m_publish.skipUnchanged = value;
            else
                m_publish.deleteAfterUpload = value;
        }
    }
    if (m_parser.isSet(m_connections)) {
        bool number = false;
        const QString text = m_parser.value(m_connections);
        const int count = text.toInt(&number);
        if (!number || count < 1 || count > 4) {
            m_error = tr("--connections takes a number from 1 to 4, not '%1'.").arg(text);
            return false;
        }
        m_publish.connections = count;
    }
    if (m_parser.isSet(m_trustCertificate)) {
        const QString text = m_parser.value(m_trustCertificate);
        QString digits = text;
        digits.remove(u':');
        bool hex = digits.size() == 64;
        for (const QChar c : std::as_const(digits))
            hex = hex && ((c >= u'0' && c <= u'9') || (c.toUpper() >= u'A' && c.toUpper() <= u'F'));
        if (!hex) {
            m_error = tr("--trust-certificate takes a SHA-256 fingerprint (64 hexadecimal digits, in pairs "
                         "joined by colons or not), not '%1'.")
                          .arg(text);
            return false;
        }
        m_publish.trustFingerprint = text;
    }
    m_publish.fileSet = m_fileSet;
    m_publish.dryRun = m_parser.isSet(m_dryRun);
    m_publish.quiet = m_parser.isSet(m_quiet);
    m_publish.json = m_parser.isSet(m_json);
    m_publish.allowPlain = m_parser.isSet(m_allowPlain);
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
           + tr("Without a window (no display needed: over ssh and from cron too), --convert\n"
                "and --upload stage and send with the settings, key, upload record, transfer\n"
                "log and trusted certificates of the window. Progress goes to standard error:\n"
                "a bar on a terminal, else a line per file; then a summary line. Staged names\n"
                "show the password as ****. A setting that is missing is named, with the\n"
                "window's dialog that sets it.\n"
                "Exit status:\n"
                "  0     every file was staged, and sent or skipped unchanged\n"
                "  1     some file was not staged or not sent: each is named\n"
                "  2     a wrong command line, a missing setting, or a certificate or a server\n"
                "        without TLS refused (the message gives the option that allows it)\n"
                "  130   stopped by Ctrl+C, as Stop stops: nothing unsent is deleted, and a\n"
                "        file cut short is named (143 for SIGTERM)\n"
                "Examples:\n"
                "  vurn --convert --upload site.vurn || echo \"not published\" >&2\n"
                "      in a script: stage the FileSet's files, then send the staging folder\n"
                "  17 3 * * * vurn --convert --upload --quiet\n"
                "      a crontab line: every night at 3:17, errors only (cron mails them)\n")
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
