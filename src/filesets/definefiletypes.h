// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/settings.h"
#include "filesets/formdialog.h"

#include <QByteArray>

#include <memory>

namespace vurn {

namespace Ui {
class DefineFileTypes;
}

// Edits the patterns of the Save Wizard category `categoryKey`, starting from
// `builtInPatterns` while none are stored: a pattern per list entry, added
// from a typed file type ("gif" gives "*.gif"). Only Save stores the list.
class DefineFileTypes final : public FormDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DefineFileTypes)
public:
    DefineFileTypes(const QString &categoryKey, const QString &builtInPatterns, QWidget *parent = nullptr);
    ~DefineFileTypes() override;

private:
    void txtNewFileTypeChanged();
    void btnAddClicked();
    void btnRemoveClicked();
    void btnSaveClicked();
    PatternListSetting setting() const;

    const std::unique_ptr<Ui::DefineFileTypes> m_ui;
    QString m_categoryKey;
    // The key and built-in list as the settings table names them.
    QByteArray m_key;
    QByteArray m_builtIn;
};

} // namespace vurn
