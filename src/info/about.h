// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>

namespace vurn {

namespace Ui {
class About;
}

// The About box: who makes vurn, and two links to write to them or visit
// their home page. The opener creates it, shows it modally and destroys it.
class About : public QDialog
{
    Q_OBJECT
public:
    explicit About(QWidget *parent = nullptr);
    ~About() override;

private:
    Ui::About *m_ui;
};

} // namespace vurn
