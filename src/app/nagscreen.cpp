// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/nagscreen.h"

#include "ui_nagscreen.h"

#include "ui/artwork.h"
#include "ui/placement.h"

#include <QImage>
#include <QPixmap>
#include <QShowEvent>

#include <utility>

namespace vurn {

NagScreen::NagScreen(QWidget *parent) : NagScreen(splashPicture(), parent) {}

NagScreen::NagScreen(QImage picture, QWidget *parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint),
      m_ui(new Ui::NagScreen),
      m_timer(new QTimer(this))
{
    m_ui->setupUi(this);
    // The picture in 256 colours; the words are labels above it, so that a
    // screen reader can read them and they can be translated.
    m_ui->lblArtwork->setPixmap(QPixmap::fromImage(std::move(picture)));
    m_ui->lblVersion->setText(tr("Version %1").arg(QStringLiteral(VURN_VERSION)));
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(pixels(6765), pixels(3540));
    m_timer->setObjectName(QStringLiteral("ShowNagTimer"));
    m_timer->setInterval(ShowMilliseconds);
    m_timer->setSingleShot(true);
    // A coarse timer may fire up to 5 % early; the splash stays its full time.
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_timer->stop();
        close();
    });
}

NagScreen::~NagScreen()
{
    delete m_ui;
}

void NagScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_timer->isActive() && !event->spontaneous()) {
        CentreForm(this, 0);
        m_timer->start();
    }
}

} // namespace vurn
