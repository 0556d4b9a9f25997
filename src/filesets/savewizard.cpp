// SPDX-License-Identifier: GPL-3.0-or-later
#include "filesets/savewizard.h"

#include "ui_savewizard.h"

#include "core/settings.h"
#include "filesets/definefiletypes.h"
#include "filesets/filesetfile.h"
#include "ui/filelist.h"
#include "ui/messagebox.h"
#include "ui/placement.h"

namespace vurn {

SaveWizard::SaveWizard(FileList *source, const QString &storageFolder, QWidget *parent)
    : FormDialog(parent), m_ui(std::make_unique<Ui::SaveWizard>()), m_source(source), m_storageFolder(storageFolder)
{
    m_ui->setupUi(this);
    resize(pixels(6270), pixels(2700));
    m_ui->lblSave->setFont(arialFont(12));
    m_ui->lblWizard->setFont(arialFont(20.25, true));
    m_ui->lblVersion->setFont(arialFont(9.75));
    withoutDefaultButton();

    connect(m_ui->btnDefineGraphics, &QPushButton::clicked, this,
            [this] { define(settings::GraphicsPatterns); });
    connect(m_ui->btnDefineHTM, &QPushButton::clicked, this,
            [this] { define(settings::DocumentsPatterns); });
    connect(m_ui->btnDefinePacked, &QPushButton::clicked, this,
            [this] { define(settings::PackedPatterns); });
    connect(m_ui->btnSave, &QPushButton::clicked, this, &SaveWizard::btnSaveClicked);
    connect(m_ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    CentreForm(this, 0);
}

// Defined here, where ui_savewizard.h makes Ui::SaveWizard a complete type; the unique_ptr could
// not delete it from the header's forward declaration.
SaveWizard::~SaveWizard() = default;

void SaveWizard::define(const PatternListSetting &category)
{
    DefineFileTypes editor(category.key, category.builtIn, this);
    editor.exec();
}

void SaveWizard::btnSaveClicked()
{
    const struct {
        QCheckBox *ticked;
        PatternListSetting category;
        QLineEdit *name;
    } categories[] = {
        {m_ui->chkGraphics, settings::GraphicsPatterns, m_ui->txtGraphics},
        {m_ui->chkHyperText, settings::DocumentsPatterns, m_ui->txtHyperText},
        {m_ui->chkPackedFiles, settings::PackedPatterns, m_ui->txtPackedFiles},
    };
    for (const auto &category : categories) {
        if (category.ticked->isChecked())
            mksFile(category.category.key, category.name->text());
    }
    accept();
}

void SaveWizard::mksFile(const QString &categoryKey, const QString &fileSetName)
{
    const QByteArray key = categoryKey.toLatin1();
    const QString patterns = settings::readText({keys::WizardExtensions, QLatin1StringView(key), {}});
    // The folder is listed afresh, so that files added since the last listing
    // count too; a new listing has nothing selected.
    m_source->setPattern(QStringLiteral("*.*"));
    // The last pattern counts whole whether or not the list ends in ";", and a
    // list without patterns matches no file.
    QList<QByteArray> matching;
    for (const int row : rowsMatching(m_source->entries(), patterns))
        matching.append(m_source->rawEntry(row));
    if (const Status written = writeRawFileSet(m_storageFolder, fileSetName, matching); !written)
        MessageBox::error(this, written.error().message, tr("vurn Save Error"));
}

} // namespace vurn
