#include "window/Pelorin_GUI.h"

int main(int argc, char** argv) {
    return run_pelorin(argc, argv);
}
