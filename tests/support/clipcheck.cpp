// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/clipcheck.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QStyleOptionGroupBox>
#include <QWidget>

namespace vurn::test {

namespace {

// Walks the widgets below a root and measures each caption against the space its control leaves
// for it. clippedTexts() picks a branch by widget class, takes the room from the label's own
// rectangle, from the style or from the group box's width, and measures the text in the widget's
// font once plain() has taken out the access-key marks. describe() turns each misfit into one line
// of the result. An empty list means that no misfit was found among the widgets examined.
QString plain(QString text)
{
    // "&&" shows one ampersand; a single "&" marks the access key and takes no room.
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    // The doubled marks are parked on \x01 first, so this takes out only single ones: "Save &&
    // &Exit" becomes "Save \x01 Exit" here and "Save & Exit" below.
    text.remove(u'&');
    text.replace(u'\x01', u'&');
    return text;
}

QString describe(const QWidget *w, const QString &text, QSize need, QSize room)
{
    return QStringLiteral("%1 (%2): \"%3\" needs %4x%5, has %6x%7")
        .arg(w->objectName(), QString::fromLatin1(w->metaObject()->className()), text)
        .arg(need.width())
        .arg(need.height())
        .arg(room.width())
        .arg(room.height());
}

} // namespace

QStringList clippedTexts(QWidget *root)
{
    QStringList clipped;
    const auto widgets = root->findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        if (!w->isVisibleTo(root))
            continue;
        const QFontMetrics fm = w->fontMetrics();
        if (auto *label = qobject_cast<QLabel *>(w)) {
            if (label->text().isEmpty() || label->textFormat() == Qt::RichText || !label->pixmap().isNull())
                continue;
            const QRect room = label->contentsRect();
            const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
            const QString text = plain(label->text());
            const QRect need = fm.boundingRect(room, flags, text);
            // Lines that fit with their full line spacing fit; a single line
            // may also lose part of its leading as long as its ink stays
            // inside (large headings in tight labels).
            bool fits = need.width() <= room.width() && need.height() <= room.height();
            if (!fits && need.width() <= room.width() && !text.contains(u'\n')
                && fm.boundingRect(text).width() <= room.width()) {
                const QRect ink = fm.tightBoundingRect(text);
                fits = ink.height() <= room.height() && fm.ascent() <= room.height();
            }
            if (!fits)
                clipped << describe(w, text, need.size(), room.size());
        } else if (auto *button = qobject_cast<QPushButton *>(w)) {
            if (button->text().isEmpty())
                continue;
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            const QRect room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
            const QString text = plain(button->text());
            const QSize need(fm.horizontalAdvance(text), fm.height());
            if (need.width() > room.width() || need.height() > room.height())
                clipped << describe(w, text, need, room.size());
        } else if (qobject_cast<QCheckBox *>(w) || qobject_cast<QRadioButton *>(w)) {
            auto *box = static_cast<QAbstractButton *>(w);
            QStyleOptionButton option;
            option.initFrom(box);
            option.text = box->text();
            const auto element = qobject_cast<QCheckBox *>(w) ? QStyle::SE_CheckBoxContents
                                                               : QStyle::SE_RadioButtonContents;
            const QRect room = box->style()->subElementRect(element, &option, box);
            const QString text = plain(box->text());
            const QSize need(fm.horizontalAdvance(text), fm.height());
            if (need.width() > room.width() || need.height() > room.height())
                clipped << describe(w, text, need, room.size());
        } else if (auto *edit = qobject_cast<QLineEdit *>(w); edit && edit->isReadOnly()) {
            if (edit->text().isEmpty())
                continue;
            // Where the line edit draws its text: inside its frame and its
            // margins, with two pixels on either side.
            QStyleOptionFrame option;
            option.initFrom(edit);
            option.rect = edit->rect();
            option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
            option.state |= QStyle::State_Sunken;
            const QRect room = edit->style()
                                   ->subElementRect(QStyle::SE_LineEditContents, &option, edit)
                                   .marginsRemoved(edit->textMargins())
                                   .adjusted(2, 0, -2, 0);
            const QSize need(fm.horizontalAdvance(edit->text()), fm.height());
            // Scrolled, the line edit shows another character at its left end.
            const bool fromTheStart = edit->cursorPositionAt(QPoint(room.left(), room.center().y())) == 0;
            if (need.width() > room.width() || !fromTheStart)
                clipped << describe(w, edit->text(), need, room.size());
        } else if (auto *group = qobject_cast<QGroupBox *>(w)) {
            QStyleOptionGroupBox option;
            option.initFrom(group);
            option.text = group->title();
            option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
            option.lineWidth = 1;
            const QFontMetrics titleMetrics(group->font());
            const QString text = plain(group->title());
            const int need = titleMetrics.horizontalAdvance(text);
            if (need > group->width() - 8)
                clipped << describe(w, text, QSize(need, titleMetrics.height()), group->size());
        }
    }
    return clipped;
}

} // namespace vurn::test
