#include "unrle.h"

int unrle_main(int, char**) { return 1; }
