// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace vurn {

namespace Ui {
class NagScreen;
}

// The start-up splash: frameless, modeless, gone three seconds after it was
// shown whatever else is open then.
class NagScreen final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NagScreen)
public:
    static constexpr int ShowMilliseconds = 3000;

    // Draws its picture itself.
    explicit NagScreen(QWidget *parent = nullptr);
    // Shows a picture drawn beforehand by splashPicture().
    explicit NagScreen(QImage picture, QWidget *parent = nullptr);
    ~NagScreen() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    const std::unique_ptr<Ui::NagScreen> m_ui;
    QTimer *m_timer;
};

} // namespace vurn
