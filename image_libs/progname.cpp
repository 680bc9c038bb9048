/*
 * Yields a pointer into argv[0] or to a literal, never a copy.
 */
#include "progname.h"

#include <cstring>

const char* cmd_name(char** argv) {
    const char* name = argv && argv[0] ? argv[0] : "";
    if (const char* slash = std::strrchr(name, '/'))
        name = slash + 1;
    return *name ? name : "rleconv";
}
