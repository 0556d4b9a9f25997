// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

namespace vurn {

// File-name wildcards as the desktop's file lists know them: "*" any run of
// characters, "?" one character, letters matching regardless of case. As on
// the old desktop, a trailing ".*" also matches names without a dot, so "*.*"
// lists every file.
bool wildcardMatch(QStringView pattern, QStringView name);

// A ";"-separated list of wildcards; empty pieces are ignored, and a list with
// no pattern in it matches nothing.
class WildcardList
{
public:
    explicit WildcardList(const QString &patterns);
    bool matches(QStringView name) const;
    bool isEmpty() const { return m_patterns.isEmpty(); }

private:
    QStringList m_patterns;
    bool m_matchAll = false;
};

// Joins a folder and a name with one "/", never two (the root ends in one).
QString joinPath(const QString &folder, const QString &name);

// Folder paths as the lists and the folder picker give them: absolute, "/"
// separators, no trailing separator except for the root.
QString normalFolder(const QString &path);

} // namespace vurn
