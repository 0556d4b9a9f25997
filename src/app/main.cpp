#include "app/application.h"

int main(int argc, char *argv[])
{
    return vurn::runApplication(argc, argv);
}
