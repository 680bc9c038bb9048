// unrle: reads a stream of RLE images and writes each as a PNM or PAM image.
#pragma once

#include "frame.h"

// Runs the whole program on its command line; returns the exit status.
int unrle_main(int argc, char** argv, const tool_settings& settings = {});
