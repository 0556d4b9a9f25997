#include "ui/filelist.h"

#include <QDir>
#include <QFile>
#include <QItemSelectionModel>

#include <algorithm>
#include <vector>

namespace vurn {

int FileListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant FileListModel::data(const QModelIndex &index, int role) const
{
    if (role == Qt::DisplayRole && index.isValid() && index.row() < m_entries.size())
        return m_entries.at(index.row());
    return {};
}

void FileListModel::setEntries(QStringList entries)
{
    beginResetModel();
    m_entries = std::move(entries);
    endResetModel();
}

int FileListModel::insertEntry(const QString &name)
{
    const auto it = std::lower_bound(m_entries.begin(), m_entries.end(), name, fileNameLess);
    const int row = int(it - m_entries.begin());
    if (it != m_entries.end() && *it == name)
        return row;
    beginInsertRows({}, row, row);
    m_entries.insert(row, name);
    endInsertRows();
    return row;
}

FileList::FileList(QWidget *parent)
    : QListView(parent), m_model(new FileListModel(this))
{
    setModel(m_model);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setUniformItemSizes(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFolder(QDir::currentPath());
}

bool FileList::setFolder(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QString folder = normalFolder(path);
    Result<QStringList> names = listFolder(folder, m_pattern);
    if (!names)
        return false;
    m_folder = folder;
    m_model->setEntries(std::move(*names));
    return true;
}

void FileList::setPattern(const QString &pattern)
{
    m_pattern = pattern;
    m_wildcards = WildcardList(pattern);
    refresh();
}

int FileList::count() const
{
    return m_model->rowCount();
}

QString FileList::entryText(int index) const
{
    return m_model->entries().value(index);
}

bool FileList::isSelected(int index) const
{
    return selectionModel()->isRowSelected(index, {});
}

void FileList::setSelected(int index, bool selected)
{
    if (index < 0 || index >= count())
        return;
    selectionModel()->select(m_model->index(index),
                             selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect);
}

QList<int> FileList::selectedRows() const
{
    // Ranges of an extended selection may overlap after Ctrl+clicks: mark rows
    // once each.
    std::vector<bool> marked(size_t(count()), false);
    for (const QItemSelectionRange &range : selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row)
            marked[size_t(row)] = true;
    }
    QList<int> rows;
    for (size_t row = 0; row < marked.size(); ++row) {
        if (marked[row])
            rows.append(int(row));
    }
    return rows;
}

int FileList::selectedCount() const
{
    return int(selectedRows().size());
}

void FileList::selectAll()
{
    const int n = count();
    if (n == 0)
        return;
    selectionModel()->select(QItemSelection(m_model->index(0), m_model->index(n - 1)),
                             QItemSelectionModel::Select);
}

void FileList::resetSelection()
{
    selectionModel()->clearSelection();
}

void FileList::refresh()
{
    Result<QStringList> names = listFolder(m_folder, m_pattern);
    m_model->setEntries(names ? std::move(*names) : QStringList());
}

void FileList::insertEntry(const QString &name)
{
    if (m_wildcards.matches(name))
        m_model->insertEntry(name);
}

QString FileList::pathOf(const QString &name) const
{
    return joinPath(m_folder, name);
}

} // namespace vurn
