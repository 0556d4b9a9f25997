#include "app/nagscreen.h"

#include "ui_nagscreen.h"

#include "ui/placement.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>

namespace vurn {

NagScreen::NagScreen(QWidget *parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint),
      m_ui(new Ui::NagScreen),
      m_timer(new QTimer(this)),
      m_picture(artwork())
{
    m_ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(pixels(6765), pixels(3540));
    m_timer->setObjectName(QStringLiteral("ShowNagTimer"));
    m_timer->setInterval(ShowMilliseconds);
    m_timer->setSingleShot(true);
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

void NagScreen::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawImage(0, 0, m_picture);
}

QImage NagScreen::artwork()
{
    QImage image(452, 237, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient sky(0, 0, 0, image.height());
    sky.setColorAt(0.0, QColor(18, 40, 92));
    sky.setColorAt(1.0, QColor(44, 110, 170));
    p.fillRect(image.rect(), sky);

    // Pages rising from a folder towards the server: what the program does.
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 5; ++i) {
        const qreal x = 300 + i * 22;
        const qreal y = 150 - i * 24;
        p.setBrush(QColor(255, 255, 255, 200 - i * 30));
        p.drawRoundedRect(QRectF(x, y, 26, 34), 3, 3);
        p.setBrush(QColor(44, 110, 170, 200 - i * 30));
        for (int line = 0; line < 3; ++line)
            p.drawRect(QRectF(x + 5, y + 8 + line * 7, 16, 2));
    }
    p.setBrush(QColor(236, 196, 80));
    QPainterPath folder;
    folder.moveTo(270, 175);
    folder.lineTo(300, 175);
    folder.lineTo(308, 183);
    folder.lineTo(350, 183);
    folder.lineTo(350, 218);
    folder.lineTo(270, 218);
    folder.closeSubpath();
    p.drawPath(folder);
    p.setBrush(QColor(210, 220, 235));
    p.drawRoundedRect(QRectF(400, 22, 36, 50), 4, 4);
    p.setBrush(QColor(80, 200, 120));
    p.drawEllipse(QPointF(418, 62), 3, 3);

    QFont title(QStringLiteral("Arial"));
    title.setPixelSize(64);
    title.setBold(true);
    title.setItalic(true);
    p.setFont(title);
    p.setPen(QColor(255, 255, 255));
    p.drawText(QRect(28, 30, 260, 80), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("vurn"));

    QFont subtitle(QStringLiteral("Arial"));
    subtitle.setPixelSize(17);
    p.setFont(subtitle);
    p.setPen(QColor(220, 232, 250));
    p.drawText(QRect(32, 112, 260, 24), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Converter Utility"));
    subtitle.setPixelSize(12);
    p.setFont(subtitle);
    p.drawText(QRect(32, 140, 240, 44), Qt::AlignLeft | Qt::TextWordWrap,
               QStringLiteral("Stage your web pages under their upload names and send them to your homestead."));
    p.drawText(QRect(32, 200, 200, 18), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Version %1").arg(QStringLiteral(VURN_VERSION)));
    p.end();

    return image.convertToFormat(QImage::Format_Indexed8, Qt::DiffuseDither | Qt::AutoColor);
}

} // namespace vurn
