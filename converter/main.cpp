/*
 * Runs tool_start before the converter, whose result becomes the exit status.
 */
#include "program.h"
#include "rleconv.h"

int main(int argc, char** argv) {
    tool_start();
    return rleconv_main(argc, argv);
}
