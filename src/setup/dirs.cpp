// SPDX-License-Identifier: GPL-3.0-or-later
#include "setup/dirs.h"

#include "ui_dirs.h"

#include "core/settings.h"
#include "setup/browsedirs.h"
#include "ui/filelist.h"
#include "ui/messagebox.h"
#include "ui/placement.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <dirent.h>

namespace vurn {

namespace {

// A folder the list could not show is not stored: start-up would find it
// unusable and ask again without saying why.
Status checkListable(const QString &folder, const QString &which)
{
    const auto refuse = [&](const QString &reason) {
        return failure(Dirs::tr("The %1 folder %2 cannot be listed: %3.\nChoose another folder; nothing was saved.")
                           .arg(which, QDir::toNativeSeparators(folder), reason));
    };
    if (folder.isEmpty())
        return refuse(Dirs::tr("no folder is chosen"));
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return refuse(QString::fromLocal8Bit(std::strerror(errno)));
    ::closedir(dir);
    return {};
}

bool sameFolder(const QString &a, const QString &b)
{
    // Through links and "..", by what the names lead to.
    const QString canonicalA = QFileInfo(a).canonicalFilePath();
    return !canonicalA.isEmpty() && canonicalA == QFileInfo(b).canonicalFilePath();
}

} // namespace

Dirs::Dirs(FileList *source, FileList *destination, QWidget *parent)
    : SetupDialog(parent), m_ui(std::make_unique<Ui::Dirs>()), m_source(source), m_destination(destination)
{
    m_ui->setupUi(this);
    disarmButtons();
    useFixedFrame();
    setHeadingFonts(m_ui->lblHeading, m_ui->lblSubheading);

    // The boxes are read-only and narrower than most paths: the tooltip shows
    // the whole of it.
    for (QLineEdit *box : {m_ui->ctrlSourcePath, m_ui->ctrlDestPath})
        connect(box, &QLineEdit::textChanged, box, [box](const QString &text) { box->setToolTip(QDir::toNativeSeparators(text)); });

    connect(m_ui->btnSBrowse, &QPushButton::clicked, this, [this] { browseInto(m_ui->ctrlSourcePath); });
    connect(m_ui->btnDestBrowse, &QPushButton::clicked, this, [this] { browseInto(m_ui->ctrlDestPath); });
    connect(m_ui->btnSave, &QPushButton::clicked, this, &Dirs::save);
    connect(m_ui->btnCancel, &QPushButton::clicked, this, &Dirs::reject);

    load();
}

Dirs::~Dirs() = default;

void Dirs::load()
{
    CentreForm(this, 0);
    m_ui->ctrlSourcePath->setText(m_source ? m_source->folder() : QString());
    m_ui->ctrlDestPath->setText(m_destination ? m_destination->folder() : QString());
    m_ui->btnSave->setFocus();
}

void Dirs::browseInto(QLineEdit *box)
{
    // The box shows which folder is being chosen while the picker is open.
    box->setEnabled(true);
    QPointer<BrowseDirs> picker = new BrowseDirs(box->text(), this);
    const bool selected = picker->exec() == QDialog::Accepted;
    if (!picker)
        return; // this dialog went away while the picker was open
    if (selected)
        box->setText(picker->folder());
    delete picker;
    box->setEnabled(false);
}

void Dirs::save()
{
    const QString source = m_ui->ctrlSourcePath->text();
    const QString destination = m_ui->ctrlDestPath->text();
    // Refused, failed or saved, the dialog stays open until both folders are
    // stored together; the lists move only after that.
    if (!MessageBox::report(this, checkListable(source, tr("source")))
        || !MessageBox::report(this, checkListable(destination, tr("destination"))))
        return;
    // Staged copies beside the originals would be taken for the user's own
    // files, and Delete Before Convert would remove those.
    if (sameFolder(source, destination)) {
        MessageBox::error(this, tr("The destination folder %1 is the source folder.\nChoose a separate folder for "
                                   "the staged copies; nothing was saved.")
                                    .arg(QDir::toNativeSeparators(destination)));
        return;
    }
    const Status saved = settings::writeAll({
        {settings::SourceFolder, source},
        {settings::DestinationFolder, destination},
    });
    if (!MessageBox::report(this, saved))
        return;

    if (m_source)
        m_source->setFolder(source);
    if (m_destination)
        m_destination->setFolder(destination);
    accept();
}

} // namespace vurn
