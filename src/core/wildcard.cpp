// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/wildcard.h"

#include <QDir>

namespace vurn {

namespace {

bool sameLetter(QChar a, QChar b)
{
    return a == b || a.toCaseFolded() == b.toCaseFolded();
}

// Remembering only the latest star is enough. With "*ab" on "aab" the star first takes nothing,
// "b" then fails against the second "a", and the retry with the star holding one "a" succeeds.
bool globMatch(QStringView p, QStringView s)
{
    // Iterative matching with one back-tracking point: linear in practice and
    // never exponential on patterns with many stars.
    qsizetype pi = 0, si = 0, starP = -1, starS = 0;
    while (si < s.size()) {
        // A pattern star is kept out of the letter comparison, or a "*" in the name would use it
        // up as a literal.
        if (pi < p.size() && (p[pi] == u'?' || (p[pi] != u'*' && sameLetter(p[pi], s[si])))) {
            ++pi;
            ++si;
        } else if (pi < p.size() && p[pi] == u'*') {
            starP = pi++;
            starS = si;
        } else if (starP >= 0) {
            pi = starP + 1;
            si = ++starS;
        } else {
            return false;
        }
    }
    // The name is used up and only stars can match nothing: "a*" matches "a", "a?" does not.
    while (pi < p.size() && p[pi] == u'*')
        ++pi;
    return pi == p.size();
}

} // namespace

bool wildcardMatch(QStringView pattern, QStringView name)
{
    if (globMatch(pattern, name))
        return true;
    // "README.*" needs a dot and fails on "README" above, so "README" alone is tried.
    if (pattern.endsWith(u".*") && !name.contains(u'.'))
        return globMatch(pattern.chopped(2), name);
    return false;
}

WildcardList::WildcardList(const QString &patterns)
{
    for (const QString &p : patterns.split(u';', Qt::SkipEmptyParts)) {
        if (p == u"*" || p == u"*.*")
            m_matchAll = true;
        m_patterns.append(p);
    }
}

bool WildcardList::matches(QStringView name) const
{
    if (m_matchAll)
        return true;
    for (const QString &p : m_patterns) {
        if (wildcardMatch(p, name))
            return true;
    }
    return false;
}

QString joinPath(const QString &folder, const QString &name)
{
    if (folder.endsWith(u'/'))
        return folder + name;
    return folder + u'/' + name;
}

QString normalFolder(const QString &path)
{
    // A relative path is resolved against the current directory first.
    return QDir::cleanPath(QDir(path).absolutePath());
}

} // namespace vurn
