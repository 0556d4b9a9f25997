// SPDX-License-Identifier: GPL-3.0-or-later
#include "setup/browsedirs.h"

#include "ui_browsedirs.h"

#include "core/wildcard.h"
#include "ui/arrowselection.h"
#include "ui/filelist.h"
#include "ui/placement.h"

#include <QDir>
#include <QKeyEvent>
#include <QFileInfo>
#include <QStorageInfo>
#include <QStyledItemDelegate>

#include <algorithm>

namespace vurn {

namespace {

// A row shows only the last part of its path, so openFolder stores the full path and the depth
// beside the text. Double click and Enter go by the stored path; the delegate goes by the depth.
constexpr int PathRole = Qt::UserRole;
constexpr int DepthRole = Qt::UserRole + 1;
constexpr int IndentPerDepth = 8;

// Indents each entry by its depth below the root, so that the path down to
// the open folder reads as a tree.
class FolderIndentDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The option is const, so a copy is shifted. Only its left edge moves: at depth 3 the row
        // starts 24 pixels in and still ends at the list's right edge.
        QStyleOptionViewItem shifted = option;
        shifted.rect.adjust(indent(index), 0, 0, 0);
        QStyledItemDelegate::paint(painter, shifted, index);
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // Widens the row by the same indent paint uses; without it the view would reckon deep rows
        // too narrow for their text.
        return QStyledItemDelegate::sizeHint(option, index) + QSize(indent(index), 0);
    }

private:
    static int indent(const QModelIndex &index) { return index.data(DepthRole).toInt() * IndentPerDepth; }
};

// Climbs from a path that may be gone to its nearest existing ancestor: for "/srv/www/old/img"
// with "old" removed, the result is "/srv/www".
QString existingFolder(const QString &path)
{
    QString folder = normalFolder(path);
    while (!QFileInfo(folder).isDir()) {
        const QString parent = normalFolder(QFileInfo(folder).absolutePath());
        // The root is its own parent, so the climb has to stop there or it would never end.
        if (parent == folder)
            break;
        folder = parent;
    }
    return folder;
}

QStringList subfolders(const QString &folder)
{
    // Without QDir::Hidden, names starting with "." stay out.
    QStringList names = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    std::sort(names.begin(), names.end(), fileNameLess);
    return names;
}

} // namespace

BrowseDirs::BrowseDirs(const QString &startFolder, QWidget *parent)
    : SetupDialog(parent), m_ui(std::make_unique<Ui::BrowseDirs>())
{
    m_ui->setupUi(this);
    disarmButtons();
    useFixedFrame();
    CentreForm(this, 0);

    // A view does not take ownership of its delegate, so the list is made its parent and deletes
    // it.
    m_ui->dirBrowseDirs->setItemDelegate(new FolderIndentDelegate(m_ui->dirBrowseDirs));
    installArrowSelection(m_ui->dirBrowseDirs);
    // Qt calls the filter installed last first, so this dialog sees a key before any filter
    // already on the list.
    m_ui->dirBrowseDirs->installEventFilter(this);
    fillDrives();
    openFolder(startFolder);
    m_ui->dirBrowseDirs->setFocus();

    // The path is copied out of the row before openFolder clears the list and deletes that row.
    connect(m_ui->dirBrowseDirs, &QListWidget::doubleClicked, this,
            [this](const QModelIndex &index) { openFolder(index.data(PathRole).toString()); });
    // Only the user's choice of a drive moves the folder list; the entry the
    // list starts on does not.
    connect(m_ui->driveBrowseDrives, &QComboBox::activated, this,
            [this](int index) { openFolder(m_ui->driveBrowseDrives->itemData(index).toString()); });
    connect(m_ui->btnSelect, &QPushButton::clicked, this, &BrowseDirs::accept);
    connect(m_ui->btnCancel, &QPushButton::clicked, this, &BrowseDirs::reject);
}

// Defined here because unique_ptr needs the complete Ui::BrowseDirs to delete it.
BrowseDirs::~BrowseDirs() = default;

bool BrowseDirs::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_ui->dirBrowseDirs || event->type() != QEvent::KeyPress)
        return SetupDialog::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    // Enter on the number pad carries KeypadModifier, so that one is let through; with Ctrl, Shift
    // or Alt held, the key goes on to the base class.
    if (key->modifiers() & ~Qt::KeypadModifier)
        return SetupDialog::eventFilter(watched, event);
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // What a double click does; no button of this dialog takes Enter.
        if (const QListWidgetItem *item = m_ui->dirBrowseDirs->currentItem())
            openFolder(item->data(PathRole).toString());
        // Consumed even when no row is current, so the key goes no further.
        return true;
    case Qt::Key_Backspace:
        // Goes up from the open folder, not from the highlighted row. At the root this opens the
        // root again.
        openFolder(QFileInfo(m_folder).absolutePath());
        return true;
    default:
        return SetupDialog::eventFilter(watched, event);
    }
}

void BrowseDirs::fillDrives()
{
    struct Volume {
        QString root;
        QString label;
    };
    // The root is entered beforehand, without a label, so the list is never empty and the sort
    // below can skip its first entry.
    QList<Volume> volumes{{QStringLiteral("/"), QString()}};
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
        const QString root = normalFolder(volume.rootPath());
        // Single files mounted over others (as containers do) are no place to
        // browse from.
        if (!volume.isValid() || !volume.isReady() || !QFileInfo(root).isDir())
            continue;
        const auto known = std::find_if(volumes.begin(), volumes.end(),
                                        [&](const Volume &v) { return v.root == root; });
        // A mount point reported more than once keeps one entry and its first label that is not
        // empty. This is also how the root gets its label.
        if (known == volumes.end())
            volumes.append({root, volume.name()});
        else if (known->label.isEmpty())
            known->label = volume.name();
    }
    // The root first, the others in path order.
    std::sort(volumes.begin() + 1, volumes.end(),
              [](const Volume &a, const Volume &b) { return a.root < b.root; });

    QComboBox *drives = m_ui->driveBrowseDrives;
    for (const Volume &volume : volumes) {
        // The bare root goes in as item data because the text may carry a label, as in "/mnt/disk
        // [Backup]". Choosing a drive and findData below both rely on it.
        drives->addItem(volume.label.isEmpty() ? volume.root
                                               : QStringLiteral("%1 [%2]").arg(volume.root, volume.label),
                        volume.root);
    }

    // The list starts on the file system of the program's current folder,
    // whatever folder the picker was opened at.
    const QString current = normalFolder(QStorageInfo(QDir::currentPath()).rootPath());
    // findData gives -1 when the file system is not listed; the list then starts on the root at
    // index 0.
    drives->setCurrentIndex(std::max(0, drives->findData(current)));
}

void BrowseDirs::openFolder(const QString &path)
{
    // What opens may be an ancestor of the path asked for, so everything below works from
    // m_folder, not from path.
    m_folder = existingFolder(path);

    QListWidget *list = m_ui->dirBrowseDirs;
    list->clear();
    const QIcon openIcon = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closedIcon = style()->standardIcon(QStyle::SP_DirClosedIcon);
    auto add = [list](const QIcon &icon, const QString &text, const QString &folderPath, int depth) {
        // Passing the list to the constructor appends the item and gives the list ownership, so
        // rows appear in the order of the calls.
        auto *item = new QListWidgetItem(icon, text, list);
        item->setData(PathRole, folderPath);
        item->setData(DepthRole, depth);
        item->setToolTip(folderPath);
    };

    add(openIcon, QStringLiteral("/"), QStringLiteral("/"), 0);
    QString ancestor;
    // For "/srv/www" the parts are "srv" and "www", giving rows "/" at depth 0, "/srv" at 1 and
    // "/srv/www" at 2, with subfolders at 3. The root itself has no parts, so its subfolders come
    // at depth 1.
    const QStringList parts = m_folder.split(u'/', Qt::SkipEmptyParts);
    for (int depth = 0; depth < parts.size(); ++depth) {
        ancestor += u'/' + parts.at(depth);
        add(openIcon, parts.at(depth), ancestor, depth + 1);
    }
    // Has to be taken before the subfolders are added, while the last row is still the open
    // folder.
    const int openRow = list->count() - 1;
    for (const QString &name : subfolders(m_folder))
        add(closedIcon, name, joinPath(m_folder, name), int(parts.size()) + 1);

    list->setCurrentRow(openRow);
    list->scrollToItem(list->item(openRow));
}

} // namespace vurn
