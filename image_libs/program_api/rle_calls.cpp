// The RLE calls (rle.h) over the RLE writer: a fault of the writer ends the
// run with the writer's own line, memory that runs out as a fault of the
// image being converted.
#include "rle.h"

#include "frame.h"
#include "rleconv/rle.h"
#include "streams.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr std::size_t max_comment_bytes = 0xffff; // the block's 16-bit length
constexpr const char* msg_row = "row %d of image %d does not fit its header";

bool is_history(const std::string& comment) {
    return comment.starts_with("HISTORY=");
}

std::size_t comment_bytes(const std::vector<std::string>& comments) {
    std::size_t total = 0;
    for (const auto& c : comments)
        total += c.size() + 1;
    return total;
}

rle_stream& stream_of(const rle_hdr* hdr) {
    rle_stream* s = rle_stream_find(hdr->out_file);
    if (!s)
        tool_fail(hdr->file_name, hdr->img_num + 1, "%s", "an output that was not opened"); // a fault of the program
    return *s;
}

// A fault of the writer: told as the writer tells it, but memory that runs
// out belongs to the image being converted, as it does everywhere else.
void check(const rle_stream& s, rlc_status status) {
    if (status >= 0)
        return;
    const rlc_fault f = rlc_rle_writer_fault(s.writer);
    if (status == RLC_ERR_NO_MEMORY)
        tool_fail_image("%s", f.text);
    tool_fail_line(rlc_rle_writer_message(s.writer), status == RLC_ERR_WRITE);
}

int narrowed(long long v) {
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

} // namespace

long long rle_width(const rle_hdr* hdr) {
    return static_cast<long long>(hdr->x_max) - hdr->x_min + 1;
}

int rle_channels_in_use(const rle_hdr* hdr) {
    return hdr->channel_count + (hdr->alpha ? 1 : 0);
}

rle_hdr* rle_hdr_init(rle_hdr* hdr) {
    // The defaults are only ever copied from, never written.
    static rle_hdr defaults;
    if (!hdr)
        return &defaults;
    *hdr = rle_hdr{};
    return hdr;
}

void rle_names(rle_hdr* hdr, const char* command, const char* file_name, int img_num) {
    hdr->command = command ? command : "rleconv";
    hdr->file_name = file_name && std::strcmp(file_name, "-") != 0 ? file_name : "standard output";
    hdr->img_num = img_num;
}

FILE* rle_open_f(const char*, const char* file_name, const char* mode) {
    FILE* f = tool_open_output(file_name, mode && mode[0] == 'a');
    rle_stream_open(f, tool_output_name(f));
    return f;
}

void rle_close_f(rle_hdr* hdr) {
    FILE* f = hdr->out_file;
    hdr->out_file = nullptr;
    if (!f)
        return;
    rle_stream_forget(f);
    tool_close_output(f);
}

void rle_addhist(char** argv, const rle_hdr*, rle_hdr* hdr) try {
    std::string history = "HISTORY=";
    for (int i = 0; argv && argv[i]; ++i) {
        if (i > 0)
            history += ' ';
        history += argv[i];
    }
    auto& comments = hdr->comments;
    auto old = std::find_if(comments.begin(), comments.end(), is_history);
    if (old != comments.end())
        old->clear();
    // Shorten the history so that the comment block's length cannot wrap.
    std::size_t others = comment_bytes(comments) - (old != comments.end() ? 1 : 0);
    std::size_t room = others + 1 < max_comment_bytes ? max_comment_bytes - others - 1 : 0;
    if (history.size() > room)
        history.resize(room);
    if (old != comments.end())
        *old = std::move(history);
    else if (!history.empty())
        comments.push_back(std::move(history));
} catch (const std::bad_alloc&) {
    tool_no_memory("the history comment");
}

void rle_put_setup(rle_hdr* hdr) {
    rle_stream& s = stream_of(hdr);
    rlc_rle_image image{};
    image.width = narrowed(rle_width(hdr));
    image.height = narrowed(static_cast<long long>(hdr->y_max) - hdr->y_min + 1);
    image.xpos = hdr->x_min;
    image.ypos = hdr->y_min;
    image.colours = hdr->channel_count;
    image.alpha = hdr->alpha;
    image.background = hdr->background;
    for (int c = 0; c < hdr->channel_count && c < 255; ++c)
        image.background_values[c] =
            static_cast<unsigned char>(c < static_cast<int>(hdr->bg_color.size()) ? hdr->bg_color[c] : 0);
    std::vector<const char*> comments;
    try {
        for (const std::string& c : hdr->comments)
            comments.push_back(c.c_str());
    } catch (const std::bad_alloc&) {
        tool_no_memory("the RLE header");
    }
    image.comment_count = comments.size();
    image.comments = comments.data();
    check(s, rlc_rle_writer_begin(s.writer, &image));
    s.colours = image.colours;
}

void rle_alloc_error(const char*, const char* what) {
    tool_no_memory(what);
}

void rle_putrow(rle_pixel* rows[], int rowlen, rle_hdr* hdr) {
    rle_stream& s = stream_of(hdr);
    if (rowlen != rle_width(hdr))
        tool_fail(hdr->file_name, 0, msg_row, 0, hdr->img_num + 1);
    // The channels in use whose flags are set, as many as the image begun
    // has (the writer reads no more); alpha after the colours.
    const unsigned char* planes[256];
    const int colours = std::clamp(s.colours, 0, 255);
    for (int c = 0; c < colours; ++c)
        planes[c] = hdr->channel_bits[static_cast<std::size_t>(c)] ? rows[c] : nullptr;
    planes[colours] = hdr->alpha && colours < 255 && hdr->channel_bits[RLE_ALPHA & 0xff] ? rows[RLE_ALPHA] : nullptr;
    check(s, rlc_rle_writer_write_row(s.writer, planes));
}

void rle_puteof(rle_hdr* hdr) {
    rle_stream& s = stream_of(hdr);
    check(s, rlc_rle_writer_end(s.writer));
    tool_output_complete(s.file, rlc_rle_writer_complete_bytes(s.writer));
    ++hdr->img_num;
}
