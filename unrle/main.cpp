/*
 * Calls tool_start before unrle_main, whose result becomes the exit status.
 */
#include "program.h"
#include "unrle.h"

int main(int argc, char** argv) {
    tool_start();
    return unrle_main(argc, argv);
}
