#pragma once

#include "core/filenames.h"
#include "core/wildcard.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStringList>

namespace vurn {

class FileListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    const QStringList &entries() const { return m_entries; }
    void setEntries(QStringList entries);
    // Puts a name into its sorted place; returns its row. A name already
    // listed stays where it is.
    int insertEntry(const QString &name);

private:
    QStringList m_entries;
};

// A file list of the main window: folder, pattern, entries and an extended
// selection, over a model so that a folder of 100,000 files lists at once.
class FileList : public QListView
{
    Q_OBJECT
public:
    explicit FileList(QWidget *parent = nullptr);

    QString folder() const { return m_folder; }
    // Lists another folder's files at once. Fails, changing nothing, when the
    // text names no folder that can be read.
    bool setFolder(const QString &path);

    QString pattern() const { return m_pattern; }
    void setPattern(const QString &pattern);

    int count() const;
    QString entryText(int index) const;
    QStringList entries() const { return m_model->entries(); }
    bool isSelected(int index) const;
    void setSelected(int index, bool selected);
    int selectedCount() const;
    QList<int> selectedRows() const; // ascending

    void selectAll() override;
    void resetSelection();

    void refresh();
    // Shows one new file without reading the whole folder again.
    void insertEntry(const QString &name);

    QString pathOf(const QString &name) const;

private:
    FileListModel *m_model;
    QString m_folder;
    QString m_pattern = QStringLiteral("*.*");
    WildcardList m_wildcards{m_pattern};
};

} // namespace vurn
