#include "rleconv.h"

#include <csignal>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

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

bool names_a_file(const char* name) { return name && std::strcmp(name, "-") != 0; }

// Whether the output named (or standard output) is the very file the input
// stream reads, under any name: opening it for writing would empty the input
// before it is read. Only regular files count; pipes, terminals and devices
// such as /dev/null never do.
bool output_is_input(FILE* in, const char* out_name) {
    struct stat in_st, out_st;
    if (fstat(fileno(in), &in_st) != 0 || !S_ISREG(in_st.st_mode))
        return false;
    int found = names_a_file(out_name) ? stat(out_name, &out_st) : fstat(STDOUT_FILENO, &out_st);
    return found == 0 && S_ISREG(out_st.st_mode) && in_st.st_dev == out_st.st_dev &&
           in_st.st_ino == out_st.st_ino;
}

} // namespace

int rleconv_main(int argc, char** argv) {
    char* out_name = nullptr;
    char* in_name = nullptr;
    int o_flag = 0;
    verbose = header_only = fake_alpha = 0;

    pnm_init(&argc, argv);
    if (scanargs(argc, argv, command_format, &verbose, &header_only, &fake_alpha, &o_flag,
                 &out_name, &in_name) == 0)
        return -1;
    rle_header = *rle_hdr_init(nullptr);
    rle_names(&rle_header, cmd_name(argv), out_name, 0);
    in_file = in_name ? pm_openr(in_name) : stdin;
    if (output_is_input(in_file, out_name)) {
        std::fprintf(stderr, "%s: %s: %s\n", rle_header.command, rle_header.file_name, msg_same_file);
        pm_close(in_file);
        return 1;
    }
    rle_header.out_file = rle_open_f(rle_header.command, out_name, "wb");
    // A write past a file-size limit then fails, and is reported and cut
    // back like any other, instead of killing the program half way through
    // an image.
    std::signal(SIGXFSZ, SIG_IGN);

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
