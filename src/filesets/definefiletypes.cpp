// SPDX-License-Identifier: GPL-3.0-or-later
#include "filesets/definefiletypes.h"

#include "ui_definefiletypes.h"

#include "core/settings.h"
#include "core/valueforms.h"
#include "ui/arrowselection.h"
#include "ui/beep.h"
#include "ui/messagebox.h"
#include "ui/placement.h"

namespace vurn {

namespace {

// Characters of a pattern that the editor writes itself ("*.") or that would
// make the type a wildcard of its own.
bool refusedAtEnd(QChar c)
{
    return c == u'.' || c == u'*' || c == u'?';
}

} // namespace

DefineFileTypes::DefineFileTypes(const QString &categoryKey, const QString &builtInPatterns, QWidget *parent)
    : FormDialog(parent)
    , m_ui(std::make_unique<Ui::DefineFileTypes>())
    , m_categoryKey(categoryKey)
    , m_key(categoryKey.toLatin1())
    , m_builtIn(builtInPatterns.toLatin1())
{
    m_ui->setupUi(this);
    resize(pixels(4755), pixels(2640));
    m_ui->lstFileType->setSelectionMode(QAbstractItemView::SingleSelection);
    installArrowSelection(m_ui->lstFileType);
    m_ui->lblDefine->setFont(arialFont(12));
    m_ui->lblFile->setFont(arialFont(12));
    m_ui->lblType->setFont(arialFont(20.25, true));

    connect(m_ui->txtNewFileType, &QLineEdit::textChanged, this,
            &DefineFileTypes::txtNewFileTypeChanged);
    connect(m_ui->btnAdd, &QPushButton::clicked, this, &DefineFileTypes::btnAddClicked);
    connect(m_ui->btnRemove, &QPushButton::clicked, this, &DefineFileTypes::btnRemoveClicked);
    connect(m_ui->btnSave, &QPushButton::clicked, this, &DefineFileTypes::btnSaveClicked);
    connect(m_ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    CentreForm(this, 400);
    const QString stored = settings::readTextOrBuiltIn(setting());
    // A last pattern without its ";" (a list written by hand) is shown too,
    // so that Save, which ends every pattern with ";", keeps it.
    QStringList patterns = splitPatternList(stored);
    const QString rest = stored.mid(stored.lastIndexOf(u';') + 1);
    if (!rest.isEmpty())
        patterns.append(rest);
    m_ui->lstFileType->addItems(patterns);
    setWindowTitle(tr("DefineFileTypes - ") + m_categoryKey);
}

DefineFileTypes::~DefineFileTypes() = default;

void DefineFileTypes::txtNewFileTypeChanged()
{
    const QString text = m_ui->txtNewFileType->text();
    qsizetype keep = text.size();
    while (keep > 0 && refusedAtEnd(text.at(keep - 1)))
        --keep;
    if (keep == text.size())
        return;
    // The shortened text comes back through here and ends in no such character.
    m_ui->txtNewFileType->setText(text.left(keep));
    // One beep for each character taken off, as if each had been refused in turn.
    for (qsizetype i = keep; i < text.size(); ++i)
        beep();
}

void DefineFileTypes::btnAddClicked()
{
    const QString type = m_ui->txtNewFileType->text();
    if (type.isEmpty())
        return;
    m_ui->lstFileType->addItem(QStringLiteral("*.") + type);
    m_ui->txtNewFileType->clear();
}

void DefineFileTypes::btnRemoveClicked()
{
    const QList<QListWidgetItem *> selected = m_ui->lstFileType->selectedItems();
    if (selected.isEmpty())
        return;
    delete selected.first();
}

void DefineFileTypes::btnSaveClicked()
{
    QStringList patterns;
    for (int row = 0; row < m_ui->lstFileType->count(); ++row)
        patterns.append(m_ui->lstFileType->item(row)->text());
    // A list that could not be stored keeps the window open with the edits.
    if (MessageBox::report(this, settings::write(setting(), patterns)))
        accept();
}

PatternListSetting DefineFileTypes::setting() const
{
    if (const std::optional<PatternListSetting> known = settings::category(m_categoryKey))
        return {known->section, known->key, QLatin1StringView(m_builtIn)};
    return {keys::WizardExtensions, QLatin1StringView(m_key), QLatin1StringView(m_builtIn)};
}

} // namespace vurn
