// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLocale>
#include <QStringList>
#include <QTranslator>

#include <memory>

namespace vurn {

// The folders the program's translations are looked for in, first match
// wins: beside the installed program, then in the build tree.
QStringList translationFolders(const QString &applicationDir);

// Installs the translation of the locale's language (vurn_<language>.qm) from
// the first folder that has one; it stays in force while the translator
// lives. Nothing when no folder has one: the texts then stay as written.
std::unique_ptr<QTranslator> installTranslation(const QLocale &locale, const QStringList &folders);

} // namespace vurn
