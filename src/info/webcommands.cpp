// SPDX-License-Identifier: GPL-3.0-or-later
#include "info/webcommands.h"

#include "info/maker.h"
#include "ui/desktopopener.h"
#include "ui/messagebox.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

// The build gives the manual's install place and its place relative to the
// installed program.
#ifndef VURN_HELP_INSTALLED
#define VURN_HELP_INSTALLED ""
#endif
#ifndef VURN_HELP_RELATIVE
#define VURN_HELP_RELATIVE ""
#endif

namespace vurn {

namespace {

// The list sits in a function so that it is built on first use, and it is handed out by reference
// so that setHelpFileCandidatesForTests changes the same list helpFile reads. Empty means the
// built-in places apply.
QStringList &testCandidates()
{
    static QStringList paths;
    return paths;
}

QString configuredHelpFile()
{
    return QString::fromUtf8(VURN_HELP_INSTALLED);
}

} // namespace

QStringList helpFileCandidates(const QString &applicationDir)
{
    QStringList paths;
    // Cleans each path before comparing, so two spellings of one place are listed once, at the
    // earlier position. With "/opt/app/bin" as the program's folder, a relative place of
    // "../doc/index.html" becomes "/opt/app/doc/index.html".
    const auto add = [&paths](const QString &path) {
        if (path.isEmpty())
            return;
        const QString clean = QDir::cleanPath(path);
        if (!paths.contains(clean))
            paths.append(clean);
    };
    const QString relative = QString::fromUtf8(VURN_HELP_RELATIVE);
    // An empty program folder would turn both places into paths from the root of the file system,
    // so they are left out and only the configured place remains.
    if (!applicationDir.isEmpty()) {
        if (!relative.isEmpty())
            add(applicationDir + u'/' + relative);
        // The copy a build puts next to the program it builds.
        add(applicationDir + QStringLiteral("/help/index.html"));
    }
    add(configuredHelpFile());
    return paths;
}

Result<QString> helpFile()
{
    const QStringList paths = testCandidates().isEmpty()
                                  ? helpFileCandidates(QCoreApplication::applicationDirPath())
                                  : testCandidates();
    // The order of the list decides which copy opens. A folder that bears the manual's name is
    // passed over, since isFile accepts files only.
    for (const QString &path : paths) {
        if (QFileInfo(path).isFile())
            return path;
    }
    // Name the place the manual is installed to: that is where a user or a
    // packager would look for it.
    QString expected = testCandidates().isEmpty() ? configuredHelpFile() : testCandidates().constFirst();
    // Keeps the message from naming a blank path when no install place is configured.
    if (expected.isEmpty())
        expected = QStringLiteral("index.html");
    return failure(QCoreApplication::translate("vurn::WebCommands", "The help could not be opened: the file %1 is missing.")
                       .arg(QDir::toNativeSeparators(expected)));
}

void setHelpFileCandidatesForTests(const QStringList &paths)
{
    testCandidates() = paths;
}

void helpContents(QWidget *parent)
{
    const Result<QString> file = helpFile();
    if (!file) {
        MessageBox::error(parent, file.error().message);
        return;
    }
    // Whatever the opener said is of no use to someone without a browser:
    // the manual is a file they can open by other means.
    QPointer<QWidget> guard(parent);
    const QString manual = QDir::toNativeSeparators(*file);
    openUrl(QUrl::fromLocalFile(*file), QCoreApplication::translate("vurn::WebCommands", "The help"),
            [guard, manual](const Error &) {
                MessageBox::error(guard.data(), QCoreApplication::translate("vurn::WebCommands",
                                                                            "No web browser could be started to show "
                                                                            "the manual; it is the file\n%1")
                                                    .arg(manual));
            });
}

void checkVersion(QWidget *parent)
{
    openOrExplain(parent, QUrl(maker::VersionPage), QCoreApplication::translate("vurn::WebCommands", "The version page"));
}

void upgrade(QWidget *parent)
{
    openOrExplain(parent, QUrl(maker::LatestRelease),
                  QCoreApplication::translate("vurn::WebCommands", "The download of the newest release"));
}

void writeToMaker(QWidget *parent)
{
    // The mailto: scheme makes the desktop open a mail program rather than a browser.
    openOrExplain(parent, QUrl(QStringLiteral("mailto:") + maker::EmailAddress),
                  QCoreApplication::translate("vurn::WebCommands", "The e-mail address"));
}

void visitHomePage(QWidget *parent)
{
    openOrExplain(parent, QUrl(maker::IndexPage), QCoreApplication::translate("vurn::WebCommands", "The home page"));
}

} // namespace vurn
