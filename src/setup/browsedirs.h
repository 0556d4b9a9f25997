#pragma once

#include <QDialog>

namespace vurn {

// Stand-in until the folder picker lands: opens nowhere and hands back its
// start folder on Select.
class BrowseDirs : public QDialog
{
    Q_OBJECT
public:
    explicit BrowseDirs(const QString &startFolder, QWidget *parent = nullptr);
    QString folder() const { return m_folder; }

private:
    QString m_folder;
};

} // namespace vurn
