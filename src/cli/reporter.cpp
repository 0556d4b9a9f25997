// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/reporter.h"

#include "core/stagedcopies.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>

#include <sys/ioctl.h>
#include <unistd.h>

namespace vurn {

namespace {

// Columns of the terminal on standard error; 80 where it does not say.
int terminalColumns()
{
    winsize size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

void put(FILE *stream, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    // Whoever reads the other end sees each event as it happens.
    std::fflush(stream);
}

QJsonValue maskedValue(const QJsonValue &value, const QString &secret)
{
    if (value.isString())
        return maskSecret(value.toString(), secret);
    if (value.isArray()) {
        QJsonArray array;
        for (const QJsonValue &item : value.toArray())
            array.append(maskedValue(item, secret));
        return array;
    }
    return value;
}

} // namespace

Reporter::Reporter(bool quiet, bool json)
    : m_quiet(quiet)
    , m_json(json)
    , m_bar(!quiet && !json && ::isatty(STDERR_FILENO) == 1)
{
}

Reporter::~Reporter()
{
    endBar();
}

QString Reporter::masked(const QString &text) const
{
    return maskSecret(text, m_secret);
}

void Reporter::error(const QString &text)
{
    const QString shown = masked(text);
    writeLine(QStringLiteral("vurn: ") + shown);
    event(QStringLiteral("error"), {{QStringLiteral("message"), shown}});
}

void Reporter::line(const QString &text)
{
    if (m_quiet || m_json || m_bar)
        return;
    writeLine(masked(text));
}

void Reporter::say(const QString &text)
{
    if (m_quiet || m_json)
        return;
    writeLine(masked(text));
}

void Reporter::event(const QString &name, QJsonObject fields)
{
    if (!m_json)
        return;
    for (auto it = fields.begin(); it != fields.end(); ++it)
        *it = maskedValue(*it, m_secret);
    QJsonObject object{{QStringLiteral("event"), name}};
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it)
        object.insert(it.key(), it.value());
    put(stdout, QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

void Reporter::bar(const QString &text)
{
    if (!m_bar)
        return;
    // One column short of the width: a terminal that wraps at the last
    // column would put the next redraw on a line of its own.
    const QString shown = masked(text).left(qMax(1, terminalColumns() - 1));
    put(stderr, "\r" + shown.toLocal8Bit() + "\x1b[K");
    m_barShown = true;
}

void Reporter::endBar()
{
    clearBar();
}

void Reporter::clearBar()
{
    if (!m_barShown)
        return;
    put(stderr, QByteArrayLiteral("\r\x1b[K"));
    m_barShown = false;
}

void Reporter::writeLine(const QString &text)
{
    // A line over the bar takes its place; the next redraw brings it back
    // under the line.
    clearBar();
    put(stderr, text.toLocal8Bit() + '\n');
}

} // namespace vurn
