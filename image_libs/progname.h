// The program's name, as every message of the reader, the writer and the
// command-line scanner shows it, so that they always agree.
#pragma once

// The last component of argv[0]; "rleconv" when there is none to show:
// no argument vector, no argv[0], an empty one, or one that ends in '/'.
const char* cmd_name(char** argv);
