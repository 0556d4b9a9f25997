// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/settings.h"
#include "filesets/formdialog.h"

#include <QLatin1StringView>

#include <memory>

namespace vurn {

class FileList;

namespace Ui {
class SaveWizard;
}

// Writes one FileSet per ticked category (pictures, pages, archives), each
// holding every file of the source folder that matches the category's
// patterns, whatever is selected. Its Define buttons open the category editor.
class SaveWizard final : public FormDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SaveWizard)
public:
    SaveWizard(FileList *source, const QString &storageFolder, QWidget *parent = nullptr);
    ~SaveWizard() override;

    // Writes the FileSet `fileSetName` of the category `categoryKey`. The
    // source list ends up listing every file, none of them selected.
    void mksFile(const QString &categoryKey, const QString &fileSetName);

private:
    void define(const PatternListSetting &category);
    void btnSaveClicked();

    const std::unique_ptr<Ui::SaveWizard> m_ui;
    FileList *m_source;
    QString m_storageFolder;
};

} // namespace vurn
