#include "info/webcommands.h"

#include "ui/desktopopener.h"
#include "ui/messagebox.h"
#include "info/maker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

// The build gives the manual's install place, its place relative to the
// installed program, and its place in the source tree.
#ifndef VURN_HELP_INSTALLED
#define VURN_HELP_INSTALLED ""
#endif
#ifndef VURN_HELP_RELATIVE
#define VURN_HELP_RELATIVE ""
#endif
#ifndef VURN_HELP_SOURCE
#define VURN_HELP_SOURCE ""
#endif

namespace vurn {

namespace {

QStringList &testCandidates()
{
    static QStringList paths;
    return paths;
}

QString noWebProgram()
{
    return QCoreApplication::translate("vurn::WebCommands", "no program is set up to open web addresses.");
}

// QDesktopServices gives no reason when it fails; what it means is that no
// program could be started for that kind of address.
Status openAddress(const QUrl &url, const QString &what, const QString &why)
{
    if (openUrl(url))
        return {};
    return failure(QCoreApplication::translate("vurn::WebCommands", "%1 could not be opened: %2").arg(what, why));
}

void reportFailure(QWidget *parent, const Status &status)
{
    if (!status)
        MessageBox::error(parent, status.error().message);
}

QString configuredHelpFile()
{
    return QString::fromUtf8(VURN_HELP_INSTALLED);
}

} // namespace

QStringList helpFileCandidates(const QString &applicationDir)
{
    QStringList paths;
    const auto add = [&paths](const QString &path) {
        if (path.isEmpty())
            return;
        const QString clean = QDir::cleanPath(path);
        if (!paths.contains(clean))
            paths.append(clean);
    };
    const QString relative = QString::fromUtf8(VURN_HELP_RELATIVE);
    if (!relative.isEmpty() && !applicationDir.isEmpty())
        add(applicationDir + u'/' + relative);
    add(configuredHelpFile());
    add(QString::fromUtf8(VURN_HELP_SOURCE));
    return paths;
}

Result<QString> helpFile()
{
    const QStringList paths = testCandidates().isEmpty()
                                  ? helpFileCandidates(QCoreApplication::applicationDirPath())
                                  : testCandidates();
    for (const QString &path : paths) {
        if (QFileInfo(path).isFile())
            return path;
    }
    // Name the place the manual is installed to: that is where a user or a
    // packager would look for it.
    QString expected = testCandidates().isEmpty() ? configuredHelpFile() : testCandidates().constFirst();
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
    reportFailure(parent, helpFile().and_then([](const QString &file) {
        return openAddress(
            QUrl::fromLocalFile(file),
            QCoreApplication::translate("vurn::WebCommands", "The help %1").arg(QDir::toNativeSeparators(file)),
            QCoreApplication::translate("vurn::WebCommands", "no program is set up to show web pages."));
    }));
}

void checkVersion(QWidget *parent)
{
    reportFailure(parent, openAddress(QUrl(maker::VersionPage),
                                      QCoreApplication::translate("vurn::WebCommands", "The version page %1")
                                          .arg(maker::VersionPage),
                                      noWebProgram()));
}

void upgrade(QWidget *parent)
{
    reportFailure(parent,
                  openAddress(QUrl(maker::LatestRelease),
                              QCoreApplication::translate("vurn::WebCommands", "The download of the newest release %1")
                                  .arg(maker::LatestRelease),
                              noWebProgram()));
}

void writeToMaker(QWidget *parent)
{
    reportFailure(parent, openAddress(QUrl(QStringLiteral("mailto:") + maker::EmailAddress),
                                      QCoreApplication::translate("vurn::WebCommands", "The e-mail address %1")
                                          .arg(maker::EmailAddress),
                                      QCoreApplication::translate("vurn::WebCommands",
                                                                   "no program is set up to write e-mail.")));
}

void visitHomePage(QWidget *parent)
{
    reportFailure(parent, openAddress(QUrl(maker::IndexPage),
                                      QCoreApplication::translate("vurn::WebCommands", "The home page %1")
                                          .arg(maker::IndexPage),
                                      noWebProgram()));
}

} // namespace vurn
