// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/filenames.h"
#include "core/result.h"
#include "core/wildcard.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QItemSelectionModel>
#include <QListView>
#include <QStringList>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace vurn {

// The entries of a list with their selection: the selection is a flag per row
// here, not ranges in the view's selection model, so that selecting every
// other row of 100,000 costs one pass and one repaint.
class FileListModel final : public QAbstractListModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FileListModel)
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    const QStringList &entries() const { return m_listing.display(); }
    QByteArrayView rawEntry(int row) const { return m_listing.raw(row); }
    bool isLinkEntry(int row) const { return m_listing.isLink(row); }
    void setListing(FolderListing listing);
    // Puts a name into its sorted place; returns its row. A name already
    // listed stays where it is.
    int insertEntry(QByteArrayView raw);

    // The row of the entry with exactly these bytes, or -1. The table behind
    // it is built on first use and kept until the entries change.
    int rowNamed(QByteArrayView raw) const;
    // The same for many names at once, row by row (-1 where none), with the
    // table and the names read ahead of use: in random order most of a
    // lookup is waiting for memory.
    QList<int> rowsNamed(const QList<QByteArrayView> &names) const;

    bool isSelected(int row) const { return m_selected[size_t(row)] != 0; }
    int selectedCount() const { return m_selectedCount; }
    QList<int> selectedRows() const;
    // Each of these changes the flags and then says so once.
    void setRowRangeSelected(int first, int last, bool selected);
    void selectRows(const QList<int> &rows, bool replace);
    void setAllSelected(bool selected);

    // For the view's selection model: flags of a run of rows without the
    // signal, and the signal once the run is done.
    std::vector<char> &selectionFlags() { return m_selected; }
    void flagsChanged();

signals:
    void selectionFlagsChanged();

private:
    void dropNameTable();
    void buildNameTable() const;

    FolderListing m_listing;
    std::vector<char> m_selected;
    int m_selectedCount = 0;
    // Open-addressed, at most half full; row + 1 per slot, 0 for a free one.
    struct NameSlot {
        quint32 hash = 0;
        int row = 0;
    };
    mutable std::vector<NameSlot> m_nameSlots;
};

// The selection model the file lists' views talk to. It keeps no ranges of
// its own: every select() of the view (clicks, Shift and Ctrl, keys) is
// carried out on the model's flags, with Qt's rules for a selection that is
// still being extended (the Current flag).
class FlagSelectionModel final : public QItemSelectionModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlagSelectionModel)
public:
    explicit FlagSelectionModel(FileListModel *model, QObject *parent = nullptr);

    void select(const QModelIndex &index, QItemSelectionModel::SelectionFlags command) override;
    void select(const QItemSelection &selection, QItemSelectionModel::SelectionFlags command) override;
    void clear() override;
    void reset() override;

    // Ends a selection that was being extended, keeping what it selected.
    void finalize();

private:
    void applyCurrent(bool restore);

    FileListModel *m_model;
    // While a selection is being extended: the flags as they were before it,
    // the rows it covers and how it changes them.
    std::vector<char> m_base;
    std::vector<std::pair<int, int>> m_current;
    QItemSelectionModel::SelectionFlags m_currentCommand;
    bool m_extending = false;
};

// A file list of the main window: folder, pattern, entries and an extended
// selection, over a model so that a folder of a million files lists at once.
// A list starts empty, standing for the current folder without reading it.
class FileList final : public QListView
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FileList)
public:
    explicit FileList(QWidget *parent = nullptr);
    ~FileList() override;

    QString folder() const { return m_folder; }
    // Lists another folder's files. Fails, changing nothing, when the text
    // names no folder that can be read. A very large folder is read on in the
    // background, so that the window stays responsive; whatever asks for the
    // entries meanwhile waits for the rest.
    Status setFolder(const QString &path);

    QString pattern() const { return m_pattern; }
    void setPattern(const QString &pattern);

    int count() const;
    QString entryText(int index) const;
    QStringList entries() const;
    // The entry's name as bytes, exactly as the file system holds it, and its
    // path the same way: what opens the file and what is sent for it.
    QByteArray rawEntry(int index) const;
    QByteArray rawPath(int index) const;
    // The same without a copy, valid until the list changes.
    QByteArrayView rawEntryView(int index) const;
    // Whether the entry was a link when the folder was last read; an entry
    // shown by insertEntry() counts as none, being a copy the program made.
    bool isLinkEntry(int index) const;
    int rowNamed(QByteArrayView raw) const;
    QList<int> rowsNamed(const QList<QByteArrayView> &names) const;

    bool isSelected(int index) const;
    void setSelected(int index, bool selected);
    int selectedCount() const;
    QList<int> selectedRows() const; // ascending
    // Selects these rows (in place of the selection when replace is true)
    // with one repaint.
    void selectRows(const QList<int> &rows, bool replace);

    void selectAll() override;
    void resetSelection();

    void refresh();
    // Shows one new file without reading the whole folder again.
    void insertEntry(const QString &name);
    void insertRawEntry(const QByteArray &raw);
    // Lays out and paints what changed at once, for a caller that does not
    // return to the event loop for a while.
    void drawNow();

    QString pathOf(const QString &name) const;

    // Folders of more entries than this are read on in the background. A
    // folder up to this size is listed before its window first paints; a
    // larger one would hold that paint back for as long as it takes to read
    // this many entries of it (about a millisecond per thousand from a big
    // folder), for a list that fills a moment later in any case.
    static constexpr int DefaultBackgroundThreshold = 1024;
    static void setBackgroundThreshold(int entries);

signals:
    void drawn();

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index,
                                                         const QEvent *event) const override;

private:
    struct Loading;
    void waitLoaded() const;
    void cancelLoading();

    FileListModel *m_model;
    FlagSelectionModel *m_selection;
    QString m_folder;
    QString m_pattern = QStringLiteral("*.*");
    WildcardList m_wildcards{m_pattern};
    mutable std::unique_ptr<Loading> m_loading;
    mutable QItemSelectionModel::SelectionFlags m_ctrlDrag = QItemSelectionModel::Select;
};

} // namespace vurn
