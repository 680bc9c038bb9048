#include "rleconv.h"

int main(int argc, char** argv) { return rleconv_main(argc, argv); }
