#include "setup/browsedirs.h"

namespace vurn {

BrowseDirs::BrowseDirs(const QString &startFolder, QWidget *parent)
    : QDialog(parent), m_folder(startFolder)
{
}

} // namespace vurn
