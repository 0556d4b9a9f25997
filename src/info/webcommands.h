// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/result.h"

#include <QString>
#include <QStringList>

class QWidget;

namespace vurn {

// The commands that open vurn's manual and the maker's pages. Each hands its
// address to the desktop and returns at once; when nothing can be opened, a
// message box says what and why.
void helpContents(QWidget *parent);
void checkVersion(QWidget *parent);
void upgrade(QWidget *parent);

// The About box's two links.
void writeToMaker(QWidget *parent);
void visitHomePage(QWidget *parent);

// The places where the manual is looked for, first match wins: relative to
// the installed program, in help/ next to the program (where a build puts
// it), then at the configured install place.
QStringList helpFileCandidates(const QString &applicationDir);

// The manual that helpContents opens. Fails, naming the place the manual is
// installed to, when none of the places holds it.
Result<QString> helpFile();

// Tests point the search at their own places; an empty list restores the
// built-in ones.
void setHelpFileCandidatesForTests(const QStringList &paths);

} // namespace vurn
