#include "window/Pelorin_GUI.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    // The name of the data folder that holds the journals, whatever the program file is called.
    QCoreApplication::setApplicationName(QStringLiteral("pelorin"));
    return run_pelorin(argc, argv);
}
