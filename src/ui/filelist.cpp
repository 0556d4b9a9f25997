// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/filelist.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QStringDecoder>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <dirent.h>
#include <sys/stat.h>

namespace vurn {

namespace {

class FileListText
{
    Q_DECLARE_TR_FUNCTIONS(vurn::FileList)
};

int backgroundThreshold = FileList::DefaultBackgroundThreshold;

// The seed is fixed, so a name hashes alike when the table is built and when it is looked up.
// Names that share a hash are told apart by their bytes.
quint32 rawHash(QByteArrayView raw)
{
    return quint32(qHash(raw, 0));
}

// Draws a row as selected by the model's flag, which is where the file lists
// keep their selection.
class FlagDelegate : public QStyledItemDelegate
{
public:
    FlagDelegate(FileListModel *model, QObject *parent) : QStyledItemDelegate(parent), m_model(model) {}

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        // The base class fills in the state from the view first. The selected bit is then set or
        // cleared from the flag, so it has to come after this call.
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.row() < m_model->rowCount() && m_model->isSelected(index.row()))
            option->state |= QStyle::State_Selected;
        else
            option->state &= ~QStyle::State_Selected;
    }

private:
    FileListModel *m_model;
};

} // namespace

int FileListModel::rowCount(const QModelIndex &parent) const
{
    // Only the invisible root has rows; a flat list must report none below an entry.
    return parent.isValid() ? 0 : int(m_listing.size());
}

QVariant FileListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_listing.size())
        return {};
    if (role == Qt::DisplayRole)
        return m_listing.display().at(index.row());
    // The view's own selection model holds nothing, so a screen reader learns
    // of the selection from here.
    if (role == Qt::AccessibleDescriptionRole && isSelected(index.row()))
        return FileListText::tr("selected");
    return {};
}

void FileListModel::setListing(FolderListing listing)
{
    beginResetModel();
    m_listing = std::move(listing);
    // The flags are replaced inside the reset, so that there is one flag for each row by the time
    // views read the model again.
    m_selected.assign(size_t(m_listing.size()), 0);
    m_selectedCount = 0;
    dropNameTable();
    endResetModel();
    emit selectionFlagsChanged();
}

int FileListModel::insertEntry(QByteArrayView raw)
{
    QString display = displayName(raw);
    const qsizetype row = m_listing.insertPosition(raw, display);
    // A negative position means that nothing is to be inserted, and the row already holding the
    // name is returned instead.
    if (row < 0)
        return rowNamed(raw);
    beginInsertRows({}, int(row), int(row));
    m_listing.insertAt(row, raw, std::move(display));
    // The new row starts unselected, and the flags behind it move along with their rows: 1,0,1
    // with an insertion at row 1 becomes 1,0,0,1. The selected count therefore stays right.
    m_selected.insert(m_selected.begin() + row, 0);
    // The table stores row numbers, and those behind the insertion have just shifted.
    dropNameTable();
    endInsertRows();
    return int(row);
}

void FileListModel::dropNameTable()
{
    m_nameSlots.clear();
}

void FileListModel::buildNameTable() const
{
    const qsizetype n = m_listing.size();
    size_t capacity = 16;
    // The capacity doubles until it is at least twice the number of rows: 100 rows need 200 slots
    // and get 256. A power of two lets the mask replace a division, and the free slots guarantee
    // that a probe ends.
    while (capacity < size_t(n) * 2)
        capacity <<= 1;
    m_nameSlots.assign(capacity, NameSlot{});
    const size_t mask = capacity - 1;
    for (qsizetype row = 0; row < n; ++row) {
        const quint32 hash = rawHash(m_listing.raw(row));
        size_t i = hash & mask;
        // A taken slot sends the name on to the next one, wrapping at the end. Lookups walk the
        // same way, so names with equal hashes are all reachable.
        while (m_nameSlots[i].row != 0)
            i = (i + 1) & mask;
        m_nameSlots[i] = {hash, int(row) + 1};
    }
}

int FileListModel::rowNamed(QByteArrayView raw) const
{
    if (m_listing.size() == 0)
        return -1;
    // Each slot holds the hash beside the row, so that a probe reads a name's
    // bytes only when the hashes agree.
    if (m_nameSlots.empty())
        buildNameTable();
    const size_t mask = m_nameSlots.size() - 1;
    const quint32 hash = rawHash(raw);
    // The loop needs no bound of its own: a free slot comes sooner or later, and it proves that
    // the name is not listed.
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const NameSlot &slot = m_nameSlots[i];
        if (slot.row == 0)
            return -1;
        if (slot.hash == hash && m_listing.raw(slot.row - 1) == raw)
            return slot.row - 1;
    }
}

QList<int> FileListModel::rowsNamed(const QList<QByteArrayView> &names) const
{
    const qsizetype n = names.size();
    // The result lines up with the names given; -1 stays wherever no slot with a matching hash is
    // found.
    QList<int> rows(n, -1);
    if (m_listing.size() == 0 || n == 0)
        return rows;
    if (m_nameSlots.empty())
        buildNameTable();
    const size_t mask = m_nameSlots.size() - 1;
    constexpr qsizetype Ahead = 12;
    std::vector<quint32> hashes(static_cast<size_t>(n));
    for (qsizetype i = 0; i < n; ++i) {
        hashes[size_t(i)] = rawHash(names.at(i));
    }
    // First the slot whose hash agrees, with the slots of later names asked
    // for meanwhile; then the bytes of each candidate, asked for ahead too.
    for (qsizetype i = 0; i < n; ++i) {
        if (i + Ahead < n)
            __builtin_prefetch(&m_nameSlots[hashes[size_t(i + Ahead)] & mask]);
        const quint32 hash = hashes[size_t(i)];
        for (size_t s = hash & mask;; s = (s + 1) & mask) {
            const NameSlot &slot = m_nameSlots[s];
            if (slot.row == 0)
                break;
            // Only the hash has been compared here, so the row is a candidate until the second
            // pass has checked its bytes.
            if (slot.hash == hash) {
                rows[i] = slot.row - 1;
                break;
            }
        }
    }
    // The second pass confirms each candidate. On a mismatch rowNamed walks on past the colliding
    // slot and gives the right row or -1.
    for (qsizetype i = 0; i < n; ++i) {
        if (i + Ahead < n && rows[i + Ahead] >= 0)
            __builtin_prefetch(m_listing.raw(rows[i + Ahead]).data());
        if (rows[i] >= 0 && m_listing.raw(rows[i]) != names.at(i))
            rows[i] = rowNamed(names.at(i)); // two names of one hash: the slow way
    }
    return rows;
}

QList<int> FileListModel::selectedRows() const
{
    QList<int> rows;
    rows.reserve(m_selectedCount);
    // Scanning the flags from the front is what makes the rows come out in ascending order.
    for (size_t row = 0; row < m_selected.size(); ++row) {
        if (m_selected[row])
            rows.append(int(row));
    }
    return rows;
}

void FileListModel::flagsChanged()
{
    // A full recount, because FlagSelectionModel writes the flags directly and keeps no count. It
    // counts the value 1 exactly, so a flag must be either 0 or 1.
    m_selectedCount = int(std::count(m_selected.begin(), m_selected.end(), char(1)));
    emit selectionFlagsChanged();
}

void FileListModel::setRowRangeSelected(int first, int last, bool selected)
{
    // The range is cut to the rows there are: -2 to 500 in a list of 10 becomes 0 to 9. When
    // nothing is left, as in an empty list, no signal is sent.
    first = std::max(first, 0);
    last = std::min(last, int(m_selected.size()) - 1);
    if (first > last)
        return;
    std::fill(m_selected.begin() + first, m_selected.begin() + last + 1, char(selected));
    flagsChanged();
}

void FileListModel::selectRows(const QList<int> &rows, bool replace)
{
    if (replace)
        std::fill(m_selected.begin(), m_selected.end(), char(0));
    for (const int row : rows) {
        // Rows outside the list are skipped, and a row named twice counts once, since the total is
        // recounted from the flags.
        if (row >= 0 && size_t(row) < m_selected.size())
            m_selected[size_t(row)] = 1;
    }
    flagsChanged();
}

void FileListModel::setAllSelected(bool selected)
{
    std::fill(m_selected.begin(), m_selected.end(), char(selected));
    m_selectedCount = selected ? int(m_selected.size()) : 0;
    emit selectionFlagsChanged();
}

FlagSelectionModel::FlagSelectionModel(FileListModel *model, QObject *parent)
    : QItemSelectionModel(model, parent), m_model(model)
{
    // Rows that come or go end a selection being extended: its saved flags
    // would no longer line up.
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { finalize(); });
    connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] { finalize(); });
}

void FlagSelectionModel::select(const QModelIndex &index, QItemSelectionModel::SelectionFlags command)
{
    // An invalid index becomes an empty selection rather than being dropped, so that a Clear
    // command given with it still clears.
    select(index.isValid() ? QItemSelection(index, index) : QItemSelection(), command);
}

// With restore true, puts the covered rows back to their saved flags; otherwise applies the
// command to them. Toggle inverts the saved flag, not the present one, so a row covered by two
// ranges is still inverted once.
void FlagSelectionModel::applyCurrent(bool restore)
{
    std::vector<char> &flags = m_model->selectionFlags();
    for (const auto &[first, last] : m_current) {
        for (int row = first; row <= last && size_t(row) < flags.size(); ++row) {
            const char base = m_base[size_t(row)];
            if (restore)
                flags[size_t(row)] = base;
            else if (m_currentCommand & QItemSelectionModel::Toggle)
                flags[size_t(row)] = char(!base);
            else if (m_currentCommand & QItemSelectionModel::Deselect)
                flags[size_t(row)] = 0;
            else if (m_currentCommand & QItemSelectionModel::Select)
                flags[size_t(row)] = 1;
        }
    }
}

void FlagSelectionModel::finalize()
{
    m_extending = false;
    m_current.clear();
    m_base.clear();
}

// Carries out a view's command in this order: clear, undo the last step of the extension, apply
// the new step. With row 2 selected, Select with Current over rows 5 to 8 and then over 5 to 6
// first puts 5 to 8 back and then sets 5 and 6. Rows 7 and 8 return to their earlier state, and
// row 2 is untouched.
void FlagSelectionModel::select(const QItemSelection &selection, QItemSelectionModel::SelectionFlags command)
{
    if (command == QItemSelectionModel::NoUpdate)
        return;
    std::vector<char> &flags = m_model->selectionFlags();
    if (command & QItemSelectionModel::Clear) {
        std::fill(flags.begin(), flags.end(), char(0));
        // The saved flags are cleared too, or the next step of the extension would bring the old
        // selection back.
        if (m_extending)
            std::fill(m_base.begin(), m_base.end(), char(0));
        m_current.clear();
    }
    // A command without Current starts afresh, so what the last extension selected becomes part of
    // the state saved next.
    if (!(command & QItemSelectionModel::Current))
        finalize();
    if (command & (QItemSelectionModel::Toggle | QItemSelectionModel::Select | QItemSelectionModel::Deselect)) {
        if (m_extending)
            applyCurrent(true); // the rows of the last step go back to how they were
        else
            m_base = flags;
        // The flags are saved only on the first step; later steps keep measuring against that same
        // state.
        m_extending = true;
        m_current.clear();
        for (const QItemSelectionRange &range : selection)
            m_current.emplace_back(range.top(), range.bottom());
        m_currentCommand = command;
        applyCurrent(false);
        if (!(command & QItemSelectionModel::Current))
            finalize();
    }
    // Recounts and signals once for the whole command, however many rows it changed.
    m_model->flagsChanged();
}

void FlagSelectionModel::clear()
{
    select(QItemSelection(), QItemSelectionModel::Clear);
    clearCurrentIndex();
}

void FlagSelectionModel::reset()
{
    finalize();
    QItemSelectionModel::reset();
}

// What a background read shares with the list. The listing belongs to the thread until it has been
// joined; only the cancel flag is used from both sides meanwhile.
struct FileList::Loading {
    std::thread thread;
    std::atomic<bool> cancel{false};
    FolderListing listing;
    QString folder;
};

FileList::FileList(QWidget *parent)
    : QListView(parent), m_model(new FileListModel(this))
{
    setModel(m_model);
    // The view's selection model is replaced by one that keeps its rows in
    // the model's flags.
    QItemSelectionModel *standard = selectionModel();
    m_selection = new FlagSelectionModel(m_model, this);
    setSelectionModel(m_selection);
    // Replacing a view's selection model does not delete the old one, so it is deleted here, once
    // the view no longer uses it.
    delete standard;
    setItemDelegate(new FlagDelegate(m_model, this));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setUniformItemSizes(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Changed flags are not announced as changed data, so the viewport is repainted as a whole.
    // update() merges several requests into one paint.
    connect(m_model, &FileListModel::selectionFlagsChanged, viewport(), [this] { viewport()->update(); });
    // The folder a new list stands for is the current one, which the
    // directories dialog offers; it is not read until the list is pointed at
    // a folder, since start-up points both lists elsewhere at once.
    m_folder = normalFolder(QDir::currentPath());
}

FileList::~FileList()
{
    // The thread uses this object, and destroying a std::thread that has not been joined would end
    // the program.
    cancelLoading();
}

void FileList::setBackgroundThreshold(int entries)
{
    backgroundThreshold = entries;
}

void FileList::cancelLoading()
{
    if (!m_loading)
        return;
    // The flag goes up before the join, so that the wait is for the thread to notice it and not
    // for the whole folder.
    m_loading->cancel = true;
    if (m_loading->thread.joinable())
        m_loading->thread.join();
    m_loading.reset();
}

// Brings a background listing into the model, blocking until the thread is done. The readers below
// call it first, so none of them sees a half-read folder. It is const because they are, which is
// why m_loading is mutable.
void FileList::waitLoaded() const
{
    if (!m_loading)
        return;
    if (m_loading->thread.joinable())
        m_loading->thread.join();
    // m_loading is emptied before the model is reset, so a slot that asks the list for entries
    // during the reset does not come back in here.
    std::unique_ptr<Loading> done = std::move(m_loading);
    m_model->setListing(std::move(done->listing));
}

Status FileList::setFolder(const QString &path)
{
    if (path.isEmpty())
        return failure(FileListText::tr("No folder was given."));
    const QString folder = normalFolder(path);
    // The folder is opened before anything is given up, so a failure leaves the old listing, and
    // even a running load, as they were.
    auto opened = openFolderForListing(folder);
    if (!opened)
        return tl::unexpected(opened.error());
    cancelLoading();
    m_selection->finalize();
    DIR *dir = *opened;
    FolderListing listing;
    // True means that the folder was read to its end within the threshold. Otherwise the directory
    // stays open, and the thread reads on from where this call stopped and closes it.
    if (readFolderEntries(dir, m_wildcards, listing, backgroundThreshold)) {
        ::closedir(dir);
        listing.sort();
        m_folder = folder;
        m_model->setListing(std::move(listing));
        return {};
    }
    // The rest is read and sorted on another thread; the list shows nothing
    // meanwhile rather than another folder's files.
    m_folder = folder;
    m_model->setListing({});
    m_loading = std::make_unique<Loading>();
    m_loading->listing = std::move(listing);
    // The plain pointer stays valid for the thread, because a Loading is destroyed only after its
    // thread has been joined.
    Loading *loading = m_loading.get();
    // The thread gets its own copy, since setPattern may replace m_wildcards.
    const WildcardList wildcards = m_wildcards;
    loading->thread = std::thread([this, loading, dir, wildcards] {
        readFolderEntries(dir, wildcards, loading->listing, std::numeric_limits<qsizetype>::max(), &loading->cancel);
        ::closedir(dir);
        // A cancelled listing is discarded, so neither the sorting nor the call back to the list
        // is worth making.
        if (loading->cancel)
            return;
        loading->listing.sort();
        // The model may be changed only on the list's own thread, so the result is handed over
        // through its event loop. By then a reader may have fetched it already, or another folder
        // may have been set.
        QMetaObject::invokeMethod(this, [this, loading] {
            // Only the listing that is still awaited is shown.
            if (m_loading.get() == loading)
                waitLoaded();
        }, Qt::QueuedConnection);
    });
    return {};
}

void FileList::setPattern(const QString &pattern)
{
    m_pattern = pattern;
    m_wildcards = WildcardList(pattern);
    refresh();
}

int FileList::count() const
{
    waitLoaded();
    return m_model->rowCount();
}

QString FileList::entryText(int index) const
{
    waitLoaded();
    // value() gives an empty string for an index outside the list, so no check is needed.
    return m_model->entries().value(index);
}

QStringList FileList::entries() const
{
    waitLoaded();
    return m_model->entries();
}

QByteArray FileList::rawEntry(int index) const
{
    waitLoaded();
    if (index < 0 || index >= m_model->rowCount())
        return {};
    return m_model->rawEntry(index).toByteArray();
}

QByteArrayView FileList::rawEntryView(int index) const
{
    waitLoaded();
    if (index < 0 || index >= m_model->rowCount())
        return {};
    return m_model->rawEntry(index);
}

bool FileList::isLinkEntry(int index) const
{
    waitLoaded();
    return index >= 0 && index < m_model->rowCount() && m_model->isLinkEntry(index);
}

QByteArray FileList::rawPath(int index) const
{
    const QByteArray folder = QFile::encodeName(m_folder);
    // The root folder already ends in a slash: "/" and "a" give "/a", while "/tmp" and "a" give
    // "/tmp/a".
    return folder.endsWith('/') ? folder + rawEntry(index) : folder + '/' + rawEntry(index);
}

int FileList::rowNamed(QByteArrayView raw) const
{
    waitLoaded();
    return m_model->rowNamed(raw);
}

QList<int> FileList::rowsNamed(const QList<QByteArrayView> &names) const
{
    waitLoaded();
    return m_model->rowsNamed(names);
}

bool FileList::isSelected(int index) const
{
    waitLoaded();
    return index >= 0 && index < m_model->rowCount() && m_model->isSelected(index);
}

void FileList::setSelected(int index, bool selected)
{
    waitLoaded();
    if (index < 0 || index >= m_model->rowCount())
        return;
    // The extension is ended before the flags change. Otherwise its next step would put saved
    // flags back over this change.
    m_selection->finalize();
    m_model->setRowRangeSelected(index, index, selected);
}

QList<int> FileList::selectedRows() const
{
    waitLoaded();
    return m_model->selectedRows();
}

int FileList::selectedCount() const
{
    waitLoaded();
    return m_model->selectedCount();
}

void FileList::selectRows(const QList<int> &rows, bool replace)
{
    waitLoaded();
    m_selection->finalize();
    m_model->selectRows(rows, replace);
}

void FileList::selectAll()
{
    waitLoaded();
    m_selection->finalize();
    m_model->setAllSelected(true);
}

void FileList::resetSelection()
{
    waitLoaded();
    m_selection->finalize();
    m_model->setAllSelected(false);
}

void FileList::refresh()
{
    cancelLoading();
    // Reads the folder in the calling thread whatever its size; the background threshold applies
    // to setFolder only. A folder that can no longer be read shows as empty.
    auto listing = readFolder(m_folder, m_pattern);
    m_model->setListing(listing ? std::move(*listing) : FolderListing());
}

void FileList::insertEntry(const QString &name)
{
    insertRawEntry(QFile::encodeName(name));
}

void FileList::insertRawEntry(const QByteArray &raw)
{
    // The load has to finish first, or its listing would replace the model's entries and the new
    // one with them.
    waitLoaded();
    if (m_wildcards.matches(displayName(raw)))
        m_model->insertEntry(raw);
}

void FileList::drawNow()
{
    // Rows inserted since the last pass are laid out only by a timer of the
    // event loop, which a long run does not return to.
    executeDelayedItemsLayout();
    // repaint() paints before it returns, whereas update() would wait for the event loop.
    viewport()->repaint();
    emit drawn();
}

QString FileList::pathOf(const QString &name) const
{
    return joinPath(m_folder, name);
}

QItemSelectionModel::SelectionFlags FileList::selectionCommand(const QModelIndex &index,
                                                               const QEvent *event) const
{
    QItemSelectionModel::SelectionFlags command = QListView::selectionCommand(index, event);
    if (!(command & QItemSelectionModel::Toggle))
        return command;
    // The view decides between adding and removing a Ctrl+clicked row by
    // asking its selection model, which holds no rows here: decide by the
    // row's flag, and keep that for the rest of a Ctrl+drag.
    command &= ~QItemSelectionModel::Toggle;
    // The choice is made on the press and kept while the mouse moves: a Ctrl+drag that starts on a
    // selected row deselects each row it covers, selected or not. A press on no row chooses
    // Select.
    if (!event || event->type() != QEvent::MouseMove) {
        m_ctrlDrag = index.isValid() && isSelected(index.row()) ? QItemSelectionModel::Deselect
                                                                : QItemSelectionModel::Select;
    }
    return command | m_ctrlDrag;
}

} // namespace vurn
