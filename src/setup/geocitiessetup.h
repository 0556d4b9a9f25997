// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "setup/setupdialog.h"

#include <memory>

class QLineEdit;

namespace vurn {

namespace Ui {
class GeoCitiesSetup;
}

// The upload server's host name and the directory the upload changes to.
// The upload itself reads them from the settings (serversettings.h), so what
// this dialog stores is what the next upload uses.
class GeoCitiesSetup final : public SetupDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GeoCitiesSetup)
public:
    explicit GeoCitiesSetup(QWidget *parent = nullptr);
    ~GeoCitiesSetup() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void load();
    void save();
    void putDefaults();

    const std::unique_ptr<Ui::GeoCitiesSetup> m_ui;
    // The box that a mouse press has just focused: the press and its release
    // must not move the caret and so undo the selection the focus made.
    QLineEdit *m_clickFocused = nullptr;
};

} // namespace vurn
