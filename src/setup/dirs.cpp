#include "setup/dirs.h"

#include "ui_dirs.h"

#include "ui/filelist.h"
#include "ui/messagebox.h"
#include "ui/placement.h"
#include "core/settingskeys.h"
#include "core/settingsstore.h"
#include "setup/browsedirs.h"

namespace vurn {

Dirs::Dirs(FileList *source, FileList *destination, QWidget *parent)
    : SetupDialog(parent), m_ui(std::make_unique<Ui::Dirs>()), m_source(source), m_destination(destination)
{
    m_ui->setupUi(this);
    disarmButtons();
    useFixedFrame();
    setHeadingFonts(m_ui->lblHeading, m_ui->lblSubheading);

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
    // The settings first, then the lists: a write that fails leaves the
    // dialog open and the lists where they were.
    const Status saved = SettingsStore::write(keys::Dirs, keys::Source, source).and_then([&] {
        return SettingsStore::write(keys::Dirs, keys::Destination, destination);
    });
    if (!saved) {
        MessageBox::error(this, saved.error().message);
        return;
    }

    // A folder that cannot be listed leaves its list where it was; start-up
    // notices a stored folder it cannot use and asks again.
    if (m_source)
        m_source->setFolder(source);
    if (m_destination)
        m_destination->setFolder(destination);
    accept();
}

} // namespace vurn
