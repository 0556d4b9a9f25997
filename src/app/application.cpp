#include "app/application.h"

#include <QApplication>
#include <QFont>

namespace vurn {

void applyProgramFont()
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(8.25);
    QApplication::setFont(font);
}

int runApplication(int argc, char *argv[])
{
    QApplication app(argc, argv);
    applyProgramFont();
    return 0;
}

} // namespace vurn
