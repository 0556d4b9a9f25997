// SPDX-License-Identifier: GPL-3.0-or-later
#include "setup/geocitiessetup.h"

#include "ui_geocitiessetup.h"

#include "core/settings.h"
#include "setup/serversettings.h"
#include "ui/messagebox.h"
#include "ui/placement.h"

#include <QFocusEvent>

namespace vurn {

// Edits two stored texts, the host and the directory, and writes both back in one call. The
// constructor builds the form, connects it and finishes with load(), which fills the boxes from
// the settings or the defaults. The Default button changes only the boxes; nothing is stored until
// save() runs, and a successful save closes the dialog. Both boxes send their events through
// eventFilter() first, where m_clickFocused links the focus, press and release of one click.
GeoCitiesSetup::GeoCitiesSetup(QWidget *parent)
    : SetupDialog(parent), m_ui(std::make_unique<Ui::GeoCitiesSetup>())
{
    m_ui->setupUi(this);
    disarmButtons();
    // Unlike the other setup dialogs, an ordinary window that can be resized,
    // minimized and maximized.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
                   | Qt::WindowCloseButtonHint);
    setHeadingFonts(m_ui->lblHeading, m_ui->lblSubheading);

    for (QLineEdit *box : {m_ui->ctrlGeoCitiesHost, m_ui->ctrlGeoCitiesDir})
        box->installEventFilter(this);
    // With the buttons disarmed, Enter only swaps between the two boxes. The focus change runs
    // through eventFilter(), so the text arrived at is selected.
    connect(m_ui->ctrlGeoCitiesHost, &QLineEdit::returnPressed, this,
            [this] { m_ui->ctrlGeoCitiesDir->setFocus(); });
    connect(m_ui->ctrlGeoCitiesDir, &QLineEdit::returnPressed, this,
            [this] { m_ui->ctrlGeoCitiesHost->setFocus(); });
    connect(m_ui->btnDefault, &QPushButton::clicked, this, &GeoCitiesSetup::putDefaults);
    connect(m_ui->btnSave, &QPushButton::clicked, this, &GeoCitiesSetup::save);
    connect(m_ui->btnCancel, &QPushButton::clicked, this, &GeoCitiesSetup::reject);

    load();
}

GeoCitiesSetup::~GeoCitiesSetup() = default;

void GeoCitiesSetup::load()
{
    CentreForm(this, 0);
    m_ui->ctrlGeoCitiesHost->setText(serverHost());
    m_ui->ctrlGeoCitiesDir->setText(serverDirectory());
    m_ui->ctrlGeoCitiesHost->setFocus();
    m_ui->ctrlGeoCitiesHost->selectAll();
}

void GeoCitiesSetup::putDefaults()
{
    m_ui->ctrlGeoCitiesHost->setText(defaults::Host);
    m_ui->ctrlGeoCitiesDir->setText(defaults::Dir);
}

void GeoCitiesSetup::save()
{
    // Nothing is checked: an empty host is stored as typed.
    const Status saved = settings::writeAll({
        {settings::ServerHost, m_ui->ctrlGeoCitiesHost->text()},
        {settings::ServerDirectory, m_ui->ctrlGeoCitiesDir->text()},
    });
    if (!MessageBox::report(this, saved))
        return;
    accept();
}

// Makes the first click into a box select its whole text. Qt moves the focus before it delivers
// the press, so FocusIn selects and sets m_clickFocused, then the press and the release are
// swallowed and the release clears it. A second click finds it null and places the caret as usual.
// After Tab it is null from the start, so even the first click reaches the box.
bool GeoCitiesSetup::eventFilter(QObject *watched, QEvent *event)
{
    auto *box = qobject_cast<QLineEdit *>(watched);
    if (box != m_ui->ctrlGeoCitiesHost && box != m_ui->ctrlGeoCitiesDir)
        return SetupDialog::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::FocusIn:
        // Typing then replaces the whole text, however the box was reached.
        box->selectAll();
        m_clickFocused = static_cast<QFocusEvent *>(event)->reason() == Qt::MouseFocusReason ? box : nullptr;
        break;
    case QEvent::FocusOut:
        // A box left before the release must not swallow a press later on.
        m_clickFocused = nullptr;
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (box == m_clickFocused)
            return true;
        break;
    case QEvent::MouseButtonRelease:
        if (box == m_clickFocused) {
            m_clickFocused = nullptr;
            return true;
        }
        break;
    default:
        break;
    }
    return SetupDialog::eventFilter(watched, event);
}

} // namespace vurn
