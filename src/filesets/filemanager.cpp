// SPDX-License-Identifier: GPL-3.0-or-later
#include "filesets/filemanager.h"

#include "ui_filemanager.h"

#include "core/currentfileset.h"
#include "core/settings.h"
#include "core/wildcard.h"
#include "filesets/filesetcommands.h"
#include "filesets/filesetfile.h"
#include "setup/browsedirs.h"
#include "ui/arrowselection.h"
#include "ui/filelist.h"
#include "ui/messagebox.h"
#include "ui/placement.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QItemSelection>

#include <algorithm>
#include <climits>

namespace vurn {

namespace {

constexpr int ListedFileRole = Qt::UserRole + 1;

} // namespace

std::optional<QString> pickFolderWithBrowseDirs(const QString &startFolder, QWidget *parent)
{
    BrowseDirs picker(startFolder, parent);
    if (picker.exec() != QDialog::Accepted)
        return std::nullopt;
    return picker.folder();
}

FileManager::FileManager(Mode mode, FileList *source, CurrentFileSet *current, QWidget *parent)
    : FormDialog(parent), m_ui(std::make_unique<Ui::FileManager>()), m_mode(mode), m_source(source),
      m_current(current), m_pickFolder(pickFolderWithBrowseDirs)
{
    m_ui->setupUi(this);
    resize(pixels(5820), pixels(4200));

    QListWidget *list = m_ui->FileSetList;
    list->setFont(arialFont(9));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setUniformItemSizes(true);
    // Names run down one column as wide as the list, then on into the next
    // column, which the horizontal scroll bar brings into view.
    list->setFlow(QListView::TopToBottom);
    list->setWrapping(true);
    list->setResizeMode(QListView::Adjust);
    list->setGridSize(QSize(list->width() - 2 * list->frameWidth(),
                            QFontMetrics(list->font()).height() + 2));
    m_ui->FileSetFileList->setVisible(false);
    installArrowSelection(list);

    connect(list, &QListWidget::itemSelectionChanged, this,
            &FileManager::fileSetListSelectionChanged);
    // A click on the entry that is already selected changes no selection, yet
    // takes its name back into the box after the user typed another.
    connect(list, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *item) { m_ui->txtNFSFName->setText(item->text()); });
    connect(list, &QListWidget::itemDoubleClicked, this, &FileManager::btnOpenSaveClicked);
    connect(m_ui->btnOpenSave, &QPushButton::clicked, this, &FileManager::btnOpenSaveClicked);
    connect(m_ui->bntDelete, &QPushButton::clicked, this, &FileManager::bntDeleteClicked);
    connect(m_ui->btnBrowse, &QPushButton::clicked, this, &FileManager::btnBrowseClicked);
    connect(m_ui->cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    m_ui->txtNFSFName->installEventFilter(this);

    CentreForm(this, 0);
    m_ui->txtNFSFName->setText(m_current->name());
    m_listedFolder = m_current->storageFolder();
    DisplayFileSets();

    const bool open = mode == Mode::Open;
    setWindowTitle(open ? tr("Open") : tr("Save As"));
    m_ui->btnOpenSave->setText(open ? tr("&Open") : saveAsButtonText());
    m_ui->opMerge->setEnabled(open);
    m_ui->txtNFSFName->setEnabled(!open);
}

FileManager::~FileManager() = default;

QString FileManager::saveAsButtonText()
{
    return tr("Save &As");
}

void FileManager::setFolderPicker(FolderPicker picker)
{
    m_pickFolder = std::move(picker);
}

void FileManager::DisplayFileSets()
{
    m_ui->FileSetList->clear();
    m_ui->FileSetFileList->clear();
    const QList<QByteArray> files = listFileSetFileNames(m_listedFolder);
    struct Listed {
        QString name;
        QByteArray file;
    };
    std::vector<Listed> listed;
    listed.reserve(size_t(files.size()));
    for (const QByteArray &file : files) {
        m_ui->FileSetFileList->addItem(displayName(file));
        // A file that cannot be read names no FileSet that could be opened.
        auto name = readFileSetName(fileSetFilePath(m_listedFolder, file));
        if (!name)
            continue;
        // Nor does a name line too long for any file name, such as a file of
        // noise without line breaks; drawing a line of megabytes would also
        // hold the list up for as long as it is on screen.
        if (QFile::encodeName(QFileInfo(fileSetPath(m_listedFolder, *name)).fileName()).size() > NAME_MAX)
            continue;
        listed.push_back({std::move(*name), file});
    }
    std::stable_sort(listed.begin(), listed.end(),
                     [](const Listed &a, const Listed &b) { return fileNameLess(a.name, b.name); });
    for (const Listed &entry : listed) {
        auto *item = new QListWidgetItem(entry.name);
        // Open and Delete use the file the entry was listed from, whatever
        // the case of its ending or a name line that differs from its name.
        item->setData(ListedFileRole, entry.file);
        m_ui->FileSetList->addItem(item);
    }
}

QString FileManager::chosenFilePath(const QString &name) const
{
    const QList<QListWidgetItem *> selected = m_ui->FileSetList->selectedItems();
    if (!selected.isEmpty() && selected.first()->text() == name)
        return fileSetFilePath(m_listedFolder, selected.first()->data(ListedFileRole).toByteArray());
    return fileSetPath(m_current->storageFolder(), name);
}

void FileManager::MakeSelection(const QString &fileName)
{
    MakeSelection(QStringList{fileName});
}

void FileManager::MakeSelection(const QStringList &fileNames)
{
    m_source->selectRows(rowsNamed(m_source->entries(), fileNames), false);
}

bool FileManager::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_ui->txtNFSFName && event->type() == QEvent::FocusIn)
        m_ui->txtNFSFName->selectAll();
    return FormDialog::eventFilter(watched, event);
}

void FileManager::btnOpenSaveClicked()
{
    if (m_mode == Mode::SaveAs)
        saveChosenAs();
    else
        openChosen();
}

void FileManager::fileSetListSelectionChanged()
{
    // Follows the selection whether the mouse or the arrow keys moved it.
    const QList<QListWidgetItem *> selected = m_ui->FileSetList->selectedItems();
    if (!selected.isEmpty())
        m_ui->txtNFSFName->setText(selected.first()->text());
}

void FileManager::openChosen()
{
    const QString name = m_ui->txtNFSFName->text();
    if (!m_ui->FileSetList->selectedItems().isEmpty()) {
        const Result<QList<int>> rows = fileSetRowsToOpen(name, chosenFilePath(name), rowsOf(m_source));
        if (!rows) {
            // Nothing is selected from a FileSet that could not be read, and the
            // window stays so that another can be picked.
            showOpenFailure(this, rows.error());
            return;
        }
        m_source->selectRows(*rows, !m_ui->opMerge->isChecked());
    }
    m_current->setName(name);
    accept();
}

void FileManager::saveChosenAs()
{
    if (!confirmSelection(m_source, this)) {
        reject();
        return;
    }
    const QString name = m_ui->txtNFSFName->text();
    // A FileSet that was not written keeps the old name and the window, so the
    // user can pick another name or folder.
    if (const Status written = writeSelection(m_source, m_current->storageFolder(), name); !written) {
        MessageBox::error(this, written.error().message, tr("vurn Save Error"));
        return;
    }
    m_current->setName(name);
    accept();
}

void FileManager::bntDeleteClicked()
{
    const QList<QListWidgetItem *> selected = m_ui->FileSetList->selectedItems();
    if (selected.isEmpty() || selected.first()->text().isEmpty())
        return;
    const QString name = m_ui->txtNFSFName->text();
    // A FileSet that is not there is nothing to delete; one that stays is.
    const Result<bool> deleted = checkFileSetName(name).and_then([&] { return deleteFileSetFile(chosenFilePath(name)); });
    if (!deleted && checkFileSetName(name))
        MessageBox::error(this, deleted.error().message, tr("vurn Delete Error"));
    DisplayFileSets();
}

void FileManager::btnBrowseClicked()
{
    const QString current = m_current->storageFolder();
    const std::optional<QString> chosen = m_pickFolder(current, this);
    if (!chosen || *chosen == current)
        return;
    m_current->setStorageFolder(*chosen);
    MessageBox::report(this, settings::write(settings::FileSetStorage, *chosen));
    m_listedFolder = *chosen;
    DisplayFileSets();
}

} // namespace vurn
