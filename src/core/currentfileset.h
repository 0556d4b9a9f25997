// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

namespace vurn {

// The FileSet that the source selection was last opened from or saved as, and
// the folder the FileSets are kept in. The main window owns the one instance
// and hands it to the FileSet windows; its caption follows nameChanged.
class CurrentFileSet final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CurrentFileSet)
public:
    explicit CurrentFileSet(QObject *parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString &name);

    QString storageFolder() const { return m_storageFolder; }
    void setStorageFolder(const QString &folder);

signals:
    void nameChanged(const QString &name);

private:
    QString m_name;
    QString m_storageFolder;
};

} // namespace vurn
