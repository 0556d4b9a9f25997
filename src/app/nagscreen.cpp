// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/nagscreen.h"

#include "ui_nagscreen.h"

#include "ui/artwork.h"
#include "ui/placement.h"

#include <QFont>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QShowEvent>

#include <utility>

namespace vurn {

namespace {

// The words' looks are a font and a colour of each label's own, not a style
// sheet: the first style sheet brings in Qt's style sheet engine, which would
// hold up the splash, the first thing start-up shows, by milliseconds.
void setLook(QLabel *label, const QColor &colour, int pixelSize, bool bold = false, bool italic = false)
{
    QFont font = label->font();
    font.setFamilies({QStringLiteral("Arial")});
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setItalic(italic);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

} // namespace

NagScreen::NagScreen(QWidget *parent) : NagScreen(splashPicture(), parent) {}

NagScreen::NagScreen(QImage picture, QWidget *parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint),
      m_ui(std::make_unique<Ui::NagScreen>()),
      m_timer(new QTimer(this))
{
    m_ui->setupUi(this);
    // The picture in 256 colours; the words are labels above it, so that a
    // screen reader can read them and they can be translated.
    m_ui->lblArtwork->setPixmap(QPixmap::fromImage(std::move(picture)));
    m_ui->lblVersion->setText(tr("Version %1").arg(QStringLiteral(VURN_VERSION)));
    const QColor white(0xff, 0xff, 0xff);
    const QColor pale(0xdc, 0xe8, 0xfa);
    setLook(m_ui->lblTitle, white, 64, true, true);
    setLook(m_ui->lblSubtitle, pale, 17);
    setLook(m_ui->lblTagline, pale, 12);
    setLook(m_ui->lblVersion, pale, 12);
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

NagScreen::~NagScreen() = default;

void NagScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_timer->isActive() && !event->spontaneous()) {
        CentreForm(this, 0);
        m_timer->start();
    }
}

} // namespace vurn
