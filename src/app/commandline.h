// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cli/publishoptions.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

namespace vurn {

// The arguments vurn is started with, judged before the window system is
// touched, so that a wrong command line is told on a terminal without a
// display too. Qt's own options (-platform, -style, -display, ...) are left
// to QApplication, which takes them out when it starts.
class CommandLine
{
public:
    CommandLine();

    // Whether the arguments (the program's name first) are ones vurn takes;
    // otherwise errorText() says why. Call it once.
    bool parse(const QStringList &arguments);

    QString errorText() const;
    bool wantsHelp() const { return m_parser.isSet(m_help); }
    bool wantsVersion() const { return m_parser.isSet(m_version); }
    bool wantsCheck() const { return m_parser.isSet(m_check); }
    // The FileSet file to open once start-up is done, as an absolute path
    // (relative ones are taken from the folder vurn was started in); empty
    // when none was given.
    QString fileSet() const { return m_fileSet; }
    // Whether to stage or send without a window (--convert, --upload), and
    // how; the FileSet is then the one to stage.
    bool wantsPublish() const { return m_publish.convert || m_publish.upload; }
    const PublishOptions &publishOptions() const { return m_publish; }

    // The whole help: the options and the argument, what the server's host
    // box takes, and the files vurn keeps. Needs a QCoreApplication, for the
    // program's name.
    QString helpText() const;
    // The usage line alone, with a pointer to --help.
    QString usageText() const;

private:
    bool checkPublishOptions();

    QCommandLineParser m_parser;
    QCommandLineOption m_help;
    QCommandLineOption m_version;
    QCommandLineOption m_check;
    QCommandLineOption m_convert;
    QCommandLineOption m_upload;
    QCommandLineOption m_skipUnchanged;
    QCommandLineOption m_noSkipUnchanged;
    QCommandLineOption m_connections;
    QCommandLineOption m_deleteAfterUpload;
    QCommandLineOption m_keepStaged;
    QCommandLineOption m_dryRun;
    QCommandLineOption m_quiet;
    QCommandLineOption m_json;
    QCommandLineOption m_trustCertificate;
    QCommandLineOption m_allowPlain;
    QString m_fileSet;
    PublishOptions m_publish;
    QString m_error;
};

// The arguments without the options Qt's application and its platform
// plugins take for themselves, and without their values.
QStringList withoutQtOptions(const QStringList &arguments);

} // namespace vurn
