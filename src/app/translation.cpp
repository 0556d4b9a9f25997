// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/translation.h"

#include <QCoreApplication>
#include <QDir>

#ifndef VURN_TRANSLATIONS_RELATIVE
#define VURN_TRANSLATIONS_RELATIVE ""
#endif
#ifndef VURN_TRANSLATIONS_BUILD
#define VURN_TRANSLATIONS_BUILD ""
#endif

namespace vurn {

QStringList translationFolders(const QString &applicationDir)
{
    QStringList folders;
    const QString relative = QString::fromUtf8(VURN_TRANSLATIONS_RELATIVE);
    // With an empty applicationDir the joined path would start at "/", so "x" would become "/x"
    // under the file system root; the folder is left out instead.
    if (!relative.isEmpty() && !applicationDir.isEmpty())
        folders.append(QDir::cleanPath(applicationDir + u'/' + relative));
    const QString build = QString::fromUtf8(VURN_TRANSLATIONS_BUILD);
    // Appended last, because installTranslation stops at the first folder that loads.
    if (!build.isEmpty() && !folders.contains(build))
        folders.append(build);
    return folders;
}

std::unique_ptr<QTranslator> installTranslation(const QLocale &locale, const QStringList &folders)
{
    auto translator = std::make_unique<QTranslator>();
    for (const QString &folder : folders) {
        // QTranslator tries the locale's UI languages in turn, each from the
        // most specific name down: vurn_pt_BR, then vurn_pt.
        if (translator->load(locale, QStringLiteral("vurn"), QStringLiteral("_"), folder)) {
            // The application keeps only a plain pointer and takes no ownership. Returning the
            // unique_ptr moves the ownership, not the object, so that pointer stays valid until
            // the caller drops the translator.
            QCoreApplication::installTranslator(translator.get());
            return translator;
        }
    }
    // An empty folder list ends here too; the unused translator is destroyed without having been
    // installed.
    return nullptr;
}

} // namespace vurn
