// The desktop program.
#include "application.h"

int main(int argc, char** argv) {
    return RunSimvane(argc, argv);
}
