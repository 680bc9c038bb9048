#include "rleconv.h"

#include "frame.h"
#include "program.h"

int verbose = 0;
int header_only = 0;
int fake_alpha = 0;
FILE* in_file = nullptr;
int cols = 0;
int rows = 0;
int maxval = 0;
int format = 0;
pam_tuple tuple{};
rle_hdr rle_header;

namespace {

const char* const command_format =
    "% v%- h%- a%- o%-outfile!s pnmfile%s\n(\tConvert a PNM file to RLE format.\n\t-a\tFake an "
    "alpha channel.  Alpha=0 when input=0, 255 otherwise.\n\t-h\tPrint header of PNM file and "
    "exit.\n\t-v\tVerbose mode.)";

// What --help adds to the format's help: the option and operand it leaves out.
const char* const more_help = "\t-o outfile\tWrite the RLE to outfile instead of standard output.\n"
                              "\tpnmfile\tRead the PNM, PAM included, from pnmfile instead of standard input.";

// The run's header holds its comments (the history) and background: they
// go with the run, whatever ends it, so that a caller of rleconv_main is
// given back everything the run took.
void forget_header(void*) {
    rle_header = rle_hdr{};
}

int run(int argc, char** argv) {
    char* out_name = nullptr;
    char* in_name = nullptr;
    int o_flag = 0;
    verbose = header_only = fake_alpha = 0;

    tool_set_help(more_help);
    pnm_init(&argc, argv);
    if (scanargs(argc, argv, command_format, &verbose, &header_only, &fake_alpha, &o_flag, &out_name, &in_name) == 0)
        return -1;
    rle_header = *rle_hdr_init(nullptr);
    tool_at_run_end(forget_header, nullptr);
    rle_names(&rle_header, cmd_name(argv), out_name, 0);
    // Opening the input for writing would empty it before it is read, and
    // writing into its own pipe would block: both are refused before the
    // output is opened.
    tool_check_output(in_name, out_name, header_only);
    in_file = in_name ? pm_openr(in_name) : stdin;
    tool_check_input(in_file, out_name, pm_close);
    // -h writes nothing, and leaves a file that exists as it was.
    rle_header.out_file = rle_open_f(rle_header.command, out_name, header_only ? "ab" : "wb");

    // Blank space and comments around the images are allowed; any other
    // byte must start another image.
    while (pnm_nextimage(in_file)) {
        read_image_header();
        if (header_only)
            break;
        setup_rle_header(argv);
        convert_image();
    }
    pm_close(in_file);
    rle_close_f(&rle_header);
    return 0;
}

} // namespace

int rleconv_main(int argc, char** argv, const tool_settings& settings) {
    return tool_main("rleconv", run, argc, argv, settings);
}
