// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>

#include <memory>

namespace vurn {

namespace Ui {
class About;
}

// The About box: who makes vurn, and two links to write to them or visit
// their home page. The opener creates it, shows it modally and destroys it.
class About final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(About)
public:
    explicit About(QWidget *parent = nullptr);
    ~About() override;

private:
    const std::unique_ptr<Ui::About> m_ui;
};

} // namespace vurn
