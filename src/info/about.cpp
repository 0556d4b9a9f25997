// SPDX-License-Identifier: GPL-3.0-or-later
#include "info/about.h"

#include "ui_about.h"

#include "info/maker.h"
#include "info/webcommands.h"
#include "ui/artwork.h"
#include "ui/placement.h"

#include <QApplication>

namespace vurn {

namespace {

// Children of a group box take its font unless they name every attribute of
// their own, and the frame's title is large and bold.
QFont plainFont()
{
    // Giving the family and the size the values they already have looks idle, but each setter
    // marks its attribute as set on this font. Only unmarked attributes are taken over from the
    // parent, so without these calls the frame's size would show through.
    QFont font = QApplication::font();
    font.setFamily(font.family());
    font.setPointSizeF(font.pointSizeF());
    font.setBold(false);
    font.setItalic(false);
    font.setUnderline(false);
    return font;
}

// Names its attributes one by one for the same reason as plainFont; bold is switched off by name
// because the frame's font has it on.
QFont linkFont()
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(8.25);
    font.setBold(false);
    font.setItalic(false);
    font.setUnderline(true);
    return font;
}

} // namespace

About::About(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                          | Qt::MSWindowsFixedSizeDialogHint),
      m_ui(std::make_unique<Ui::About>())
{
    m_ui->setupUi(this);
    setWindowIcon(programIcon());
    setFixedSize(pixels(4950), pixels(2940));

    QFont title(QStringLiteral("Arial"));
    title.setPointSizeF(12);
    title.setBold(true);
    m_ui->Frame1->setFont(title);
    for (QWidget *child : {static_cast<QWidget *>(m_ui->Label1), static_cast<QWidget *>(m_ui->Label3),
                           static_cast<QWidget *>(m_ui->Label4), static_cast<QWidget *>(m_ui->Command1)})
        child->setFont(plainFont());

    m_ui->Label1->setText(tr("Programmed by: ") + maker::Author);
    m_ui->Label4->setText(maker::Author);

    const QColor blue(0, 0, 255);
    for (LinkLabel *link : {m_ui->FeedBack, m_ui->WebAddress}) {
        link->setFont(linkFont());
        QPalette palette = link->palette();
        palette.setColor(QPalette::WindowText, blue);
        link->setPalette(palette);
    }
    m_ui->FeedBack->setText(maker::EmailAddress);
    m_ui->FeedBack->setToolTip(QStringLiteral("mailto:") + maker::EmailAddress);
    QPalette grey = m_ui->FeedBack->palette();
    grey.setColor(QPalette::Window, QColor(192, 192, 192));
    m_ui->FeedBack->setPalette(grey);
    m_ui->FeedBack->setAutoFillBackground(true);
    m_ui->WebAddress->setText(maker::HomePage);
    m_ui->WebAddress->setToolTip(maker::IndexPage);

    connect(m_ui->FeedBack, &LinkLabel::clicked, this, [this] { writeToMaker(this); });
    connect(m_ui->WebAddress, &LinkLabel::clicked, this, [this] { visitHomePage(this); });
    connect(m_ui->Command1, &QPushButton::clicked, this, &QDialog::accept);

    m_ui->Command1->setFocus();
    CentreForm(this, 0);
}

About::~About() = default;

} // namespace vurn
