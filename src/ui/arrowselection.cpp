// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/arrowselection.h"

#include "ui/filelist.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QKeyEvent>

namespace vurn {

namespace {

class ArrowSelection : public QObject
{
public:
    explicit ArrowSelection(QAbstractItemView *view)
        : QObject(view), m_view(view)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_view || event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        // With Shift or Ctrl the user extends or moves deliberately; leave
        // those to the view.
        if (key->modifiers() & ~Qt::KeypadModifier)
            return false;
        bool toLast = false;
        switch (key->key()) {
        case Qt::Key_Up:
        case Qt::Key_End:
            toLast = true;
            break;
        case Qt::Key_Down:
        case Qt::Key_Home:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Left:
        case Qt::Key_Right:
            break;
        default:
            return false;
        }
        QAbstractItemModel *model = m_view->model();
        QItemSelectionModel *selection = m_view->selectionModel();
        if (!model || !selection)
            return false;
        // The file lists keep their selection as flags in their model, so
        // their selection model always looks empty: ask the list itself.
        if (const auto *list = qobject_cast<const FileList *>(m_view)) {
            if (list->selectedCount() > 0)
                return false;
        } else if (selection->hasSelection()) {
            return false;
        }
        const int rows = model->rowCount(m_view->rootIndex());
        if (rows == 0)
            return false;
        const QModelIndex target = model->index(toLast ? rows - 1 : 0, 0, m_view->rootIndex());
        selection->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_view->scrollTo(target);
        return true;
    }

private:
    QAbstractItemView *m_view;
};

} // namespace

void installArrowSelection(QAbstractItemView *view)
{
    view->installEventFilter(new ArrowSelection(view));
}

} // namespace vurn
