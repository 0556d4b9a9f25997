// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QJsonObject>
#include <QString>

namespace vurn {

// What a run without a window tells, and where: errors always on standard
// error; progress on standard error too, as a one-line bar redrawn in place
// when that is a terminal, else as lines (one per file); with quiet, errors
// only; with json, errors on standard error and every event as one JSON
// object a line on standard output, for another program to read.
//
// The member password is masked in everything told, as the log masks it.
class Reporter
{
public:
    Reporter(bool quiet, bool json);
    ~Reporter();
    Reporter(const Reporter &) = delete;
    Reporter &operator=(const Reporter &) = delete;

    void setSecret(const QString &secret) { m_secret = secret; }
    QString masked(const QString &text) const;

    // "vurn: <text>" on standard error, whatever else is told, and an
    // "error" event.
    void error(const QString &text);
    // A line of progress where progress comes as lines: one per file, say.
    void line(const QString &text);
    // A line for a person wherever progress is shown: the summary, the
    // server logged on to.
    void say(const QString &text);
    // An event for another program: {"event": name, ...fields}.
    void event(const QString &name, QJsonObject fields = {});

    // The bar, where there is one: text is drawn in place of the last.
    bool drawsBar() const { return m_bar; }
    void bar(const QString &text);
    // Takes the bar off the line, for good.
    void endBar();

private:
    void writeLine(const QString &text);
    void clearBar();

    bool m_quiet;
    bool m_json;
    bool m_bar;
    bool m_barShown = false;
    QString m_secret;
};

} // namespace vurn
