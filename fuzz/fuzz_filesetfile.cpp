// SPDX-License-Identifier: GPL-3.0-or-later
// Drives the FileSet reader with arbitrary file bytes: the decoding, the three
// ways of reading a file, the lookup that Open uses, and a write and read back
// of what was read.

#include "filesets/filesetfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

using namespace vurn;

namespace {

QString folder;

void require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

void removeFolder()
{
    QDir(folder).removeRecursively();
}

void checkDecoding(const QByteArray &bytes, const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate())
            require(i + 1 < text.size() && text[i + 1].isLowSurrogate(), "lone high surrogate");
        else if (c.isLowSurrogate())
            require(i > 0 && text[i - 1].isHighSurrogate(), "lone low surrogate");
    }
    QByteArray withoutBom = bytes;
    if (withoutBom.startsWith("\xEF\xBB\xBF"))
        withoutBom.remove(0, 3);
    if (text.toUtf8() == withoutBom)
        return;
    // Not UTF-8: one character a byte, ASCII and 0xA0-0xFF as they are.
    require(text.size() == bytes.size(), "a Windows-1252 text of another length");
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80 || b >= 0xA0)
            require(text[i].unicode() == b, "a byte outside 0x80-0x9F changed");
        else
            require(text[i].unicode() >= 0x80 && !text[i].isSurrogate(), "a byte of 0x80-0x9F became ASCII");
    }
}

// Lines by the plain rule: the file's byte-order mark dropped, split at LF, a
// CR before it dropped, no line after a final LF, each line decoded alone.
QStringList linesOf(QByteArray bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QList<QByteArray> raw = bytes.split('\n');
    if (raw.last().isEmpty())
        raw.removeLast();
    QStringList lines;
    for (QByteArray &line : raw) {
        if (line.endsWith('\r'))
            line.chop(1);
        lines.append(decodeFileSetLine(line));
    }
    return lines;
}

QList<int> rowsByScan(const QStringList &entries, const QStringList &names)
{
    const QSet<QString> wanted(names.begin(), names.end());
    QList<int> rows;
    for (int row = 0; row < int(entries.size()); ++row) {
        if (wanted.contains(entries.at(row)))
            rows.append(row);
    }
    return rows;
}

bool writable(const QString &text)
{
    return !text.contains(u'\r') && !text.contains(u'\n') && !text.contains(QChar(u'\0'));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char name[] = "/tmp/vurn-fuzz-XXXXXX";
    if (!::mkdtemp(name))
        std::abort();
    folder = QString::fromLocal8Bit(name);
    std::atexit(removeFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = decodeFileSetText(bytes);
    checkDecoding(bytes, text);

    const QString path = folder + QStringLiteral("/input");
    {
        QFile file(path);
        require(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "input file cannot be made");
        require(file.write(bytes) == bytes.size(), "input file cannot be written");
    }
    const QStringList lines = linesOf(bytes);
    const QString name = lines.isEmpty() ? QString() : lines.first();
    const QStringList entries = lines.mid(1);

    const Result<FileSetContent> content = readFileSet(path);
    require(content.has_value(), "a readable file was not read");
    require(content->name == name, "the name line reads otherwise");
    require(content->entries == entries, "the entry lines read otherwise");
    // The name alone is read from the first 64 KiB only.
    if (bytes.size() < 60000 || (bytes.indexOf('\n') >= 0 && bytes.indexOf('\n') < 60000))
        require(readFileSetName(path).value_or(QStringLiteral("<failed>")) == name, "the name alone reads otherwise");
    require(readFileSetEntries(path).value_or(QStringList{QStringLiteral("<failed>")}) == entries,
            "the entries alone read otherwise");

    // Open against a list made of every other entry line and the name line.
    QStringList source;
    for (qsizetype i = 0; i < entries.size(); i += 2)
        source.append(entries.at(i));
    source.append(name);
    const QList<int> expected = rowsByScan(source, entries);
    require(rowsNamed(source, entries) == expected, "rows named differ from a plain scan");
    require(readFileSetRows(path, source).value_or(QList<int>{-1}) == expected,
            "rows of the file differ from a plain scan");

    if (writable(name) && checkFileSetName(name) && std::all_of(entries.begin(), entries.end(), writable)) {
        const Status written = writeFileSet(folder, name, entries);
        // A name too long for the file system is the one failure to expect.
        if (written) {
            const QString savedPath = fileSetPath(folder, name);
            const Result<FileSetContent> back = readFileSet(savedPath);
            require(back.has_value(), "a written FileSet cannot be read");
            require(back->name == name, "a written name reads back otherwise");
            require(back->entries == entries, "written entries read back otherwise");
            require(listFileSetFiles(folder).contains(QFileInfo(savedPath).fileName()),
                    "a written FileSet is not listed");
            require(deleteFileSet(folder, name).value_or(false), "a written FileSet cannot be deleted");
        } else {
            require(!written.error().message.isEmpty(), "failure without a message");
        }
    }
    return 0;
}
