// Command-line scanner driven by a format string.
//
// The format is a list of items separated by blank space, optionally
// followed by a help text in parentheses:
//
//   %                  stands for the command name (first item only)
//   x%-                flag option -x; its target is an int set to 1
//   x%-name!s          option -x with a required string argument; targets:
//                      an int set to 1, then a char* for the argument.
//                      Several arguments may follow; '%' instead of '!' makes
//                      one optional; types: s (char*), d (int)
//   name%s  name!s     positional argument, optional (%) or required (!)
//   (text)             help text, shown with the usage line
//
// One pointer target follows the format for every flag and argument, in
// format order. Flags may be grouped (-va), an option's first argument may be
// attached to it (-oout.rle), "--" ends the options and "-" alone is a
// positional argument. Targets are written only when the whole command line
// matches. Wherever an option may stand, --help and --version are answered
// whatever the format.

#include "rle.h"

#include "fault.h"
#include "frame.h"
#include "program.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef RLECONV_VERSION
#error "RLECONV_VERSION must hold the version of the programs"
#endif

namespace {

constexpr const char* msg_unknown = "unknown option %s";
constexpr const char* msg_unknown_letter = "%s: unknown option letter '%s'";
constexpr const char* msg_needs = "option -%c needs %s";
constexpr const char* msg_unexpected = "unexpected argument %s";
constexpr const char* msg_not_number = "%s must be a whole number";
constexpr const char* msg_missing = "missing %s";
constexpr const char* msg_bad_format = "bad command-line format \"%s\"";
constexpr const char* msg_write = "standard output: write error: %s";

struct argument {
    std::string name;
    bool required = true;
    char type = 's';
    void* target = nullptr;
    const char* value = nullptr;
};

struct item {
    bool is_option = false;
    std::string letters; // options only
    int* flag = nullptr; // options only
    bool seen = false;
    std::vector<argument> args; // an option's arguments, or the one positional
};

struct spec {
    std::vector<item> items;
    std::string help;
    bool valid = true;
};

bool parse_argument(const std::string& word, argument& arg) {
    std::size_t mark = word.find_first_of("!%");
    if (mark == std::string::npos || mark == 0 || mark + 2 != word.size())
        return false;
    arg.name = word.substr(0, mark);
    arg.required = word[mark] == '!';
    arg.type = word[mark + 1];
    return arg.type == 's' || arg.type == 'd';
}

// Splits an option's argument list ("outfile!s" or "w!dh!d") into arguments.
bool parse_option_args(const std::string& rest, std::vector<argument>& args) {
    std::size_t i = 0;
    while (i < rest.size()) {
        std::size_t mark = rest.find_first_of("!%", i);
        if (mark == std::string::npos || mark + 1 >= rest.size())
            return false;
        argument arg;
        if (!parse_argument(rest.substr(i, mark + 2 - i), arg))
            return false;
        args.push_back(arg);
        i = mark + 2;
    }
    return true;
}

spec parse_format(const char* format) {
    spec s;
    std::string f = format;
    std::size_t open = f.find('(');
    if (open != std::string::npos) {
        std::size_t close = f.rfind(')');
        if (close == std::string::npos || close < open)
            s.valid = false;
        else
            s.help = f.substr(open + 1, close - open - 1);
        f.resize(open);
    }
    std::size_t i = 0;
    bool first = true;
    while (i < f.size()) {
        std::size_t start = f.find_first_not_of(" \t\n", i);
        if (start == std::string::npos)
            break;
        std::size_t end = f.find_first_of(" \t\n", start);
        if (end == std::string::npos)
            end = f.size();
        std::string word = f.substr(start, end - start);
        i = end;
        if (first && word == "%") {
            first = false;
            continue;
        }
        first = false;
        item it;
        std::size_t dash = word.find("%-");
        if (dash != std::string::npos && dash > 0) {
            it.is_option = true;
            it.letters = word.substr(0, dash);
            s.valid = s.valid && parse_option_args(word.substr(dash + 2), it.args);
        } else {
            argument arg;
            s.valid = s.valid && parse_argument(word, arg);
            it.args.push_back(arg);
        }
        s.items.push_back(it);
    }
    return s;
}

void bind_targets(spec& s, va_list ap) {
    for (auto& it : s.items) {
        if (it.is_option)
            it.flag = va_arg(ap, int*);
        for (auto& arg : it.args)
            arg.target = va_arg(ap, void*);
    }
}

std::string usage_line(const spec& s, const char* command) {
    std::string line = "usage: ";
    line.append(command);
    for (const auto& it : s.items) {
        line.append(" ");
        if (it.is_option) {
            line.append("[-").append(1, it.letters[0]);
            for (const auto& arg : it.args)
                line.append(arg.required ? " " : " [").append(arg.name).append(arg.required ? "" : "]");
            line.append("]");
        } else {
            const argument& arg = it.args[0];
            line.append(arg.required ? "" : "[").append(arg.name).append(arg.required ? "" : "]");
        }
    }
    return line;
}

std::string usage_and_help(const spec& s, const char* command, const char* help) {
    std::string text = usage_line(s, command) + "\n";
    if (help && *help)
        text.append(help).append("\n");
    return text;
}

// What --help prints: the usage and the format's help, the program's own
// options and operands that the format leaves out, and what every program
// answers.
std::string full_help(const spec& s, const char* command) {
    std::string help = s.help;
    if (const char* more = tool_help())
        help.append("\n").append(more);
    help.append("\n\t--help\tPrint this help and exit."
                "\n\t--version\tPrint the program's name and version and exit."
                "\n\tA lone '-' names standard input or standard output.");
    return usage_and_help(s, command, help.c_str());
}

// A message text of any length: the words in it are the user's, shown as
// file names are (rlc::shown_name), printable characters as typed.
template <class... Args> std::string format_text(const char* fmt, Args... args) {
    int length = std::snprintf(nullptr, 0, fmt, args...);
    std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    std::snprintf(text.data(), text.size() + 1, fmt, args...);
    return text;
}

int mismatch(const spec& s, const char* command, const std::string& problem) {
    std::fprintf(stderr, "%s: %s\n%s", command, problem.c_str(), usage_and_help(s, command, s.help.c_str()).c_str());
    return 0;
}

// The answer to --help or --version, on standard output; the program then
// ends with status 0, or 1 when the answer could not be written.
[[noreturn]] void answer(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        tool_fail(nullptr, 0, msg_write, std::strerror(errno));
    tool_end(0);
}

// An option word with a letter the format does not know, named as typed.
std::string unknown_option(const char* word, char letter) {
    const std::string shown = rlc::shown_name(word);
    if (word[1] == '-' || word[2] == '\0')
        return format_text(msg_unknown, shown.c_str());
    return format_text(msg_unknown_letter, shown.c_str(), rlc::shown_name(std::string(1, letter)).c_str());
}

bool valid_int(const char* text) {
    if (!*text)
        return false;
    char* end;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    return *end == '\0' && errno == 0 && v >= INT_MIN && v <= INT_MAX;
}

item* find_option(spec& s, char letter) {
    for (auto& it : s.items)
        if (it.is_option && it.letters.find(letter) != std::string::npos)
            return &it;
    return nullptr;
}

void store(spec& s) {
    for (auto& it : s.items) {
        if (it.is_option && it.seen)
            *it.flag = 1;
        for (auto& arg : it.args) {
            if (!arg.value)
                continue;
            if (arg.type == 's')
                *static_cast<char**>(arg.target) = const_cast<char*>(arg.value);
            else
                *static_cast<int*>(arg.target) = static_cast<int>(std::strtol(arg.value, nullptr, 10));
        }
    }
}

} // namespace

namespace {

int scan(int argc, char** argv, const char* format, va_list ap) {
    const std::string shown_command = rlc::shown_name(cmd_name(argv));
    const char* command = shown_command.c_str();
    spec s = parse_format(format);
    if (!s.valid) {
        std::fprintf(stderr, "%s: %s\n", command, format_text(msg_bad_format, format).c_str());
        return 0;
    }
    bind_targets(s, ap);

    std::size_t next_positional = 0;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (!options_done && std::strcmp(word, "--") == 0) {
            options_done = true;
            continue;
        }
        if (!options_done && std::strcmp(word, "--help") == 0)
            answer(full_help(s, command));
        if (!options_done && std::strcmp(word, "--version") == 0)
            answer(std::string(tool_own_name()) + " " RLECONV_VERSION "\n");
        if (!options_done && word[0] == '-' && word[1] != '\0') {
            for (const char* p = word + 1; *p; ++p) {
                item* opt = find_option(s, *p);
                if (!opt)
                    return mismatch(s, command, unknown_option(word, *p));
                opt->seen = true;
                if (opt->args.empty())
                    continue;
                // The option's arguments: the rest of this word, then the
                // words that follow.
                std::size_t a = 0;
                if (p[1] != '\0')
                    opt->args[a++].value = p + 1;
                for (; a < opt->args.size(); ++a) {
                    argument& arg = opt->args[a];
                    if (i + 1 < argc)
                        arg.value = argv[++i];
                    else if (arg.required)
                        return mismatch(s, command, format_text(msg_needs, *p, arg.name.c_str()));
                }
                break;
            }
            continue;
        }
        while (next_positional < s.items.size() && s.items[next_positional].is_option)
            ++next_positional;
        if (next_positional >= s.items.size())
            return mismatch(s, command, format_text(msg_unexpected, rlc::shown_name(word).c_str()));
        s.items[next_positional++].args[0].value = word;
    }
    for (auto& it : s.items) {
        for (auto& arg : it.args) {
            if (arg.value && arg.type == 'd' && !valid_int(arg.value))
                return mismatch(s, command, format_text(msg_not_number, arg.name.c_str()));
            bool needed = it.is_option ? it.seen : true;
            if (needed && arg.required && !arg.value)
                return mismatch(s, command, format_text(msg_missing, arg.name.c_str()));
        }
    }
    store(s);
    return 1;
}

} // namespace

int scanargs(int argc, char** argv, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int matched = 0;
    try {
        matched = scan(argc, argv, format, ap);
    } catch (const std::bad_alloc&) {
        va_end(ap);
        tool_no_memory("the command line");
    } catch (...) { // an answer to --help or --version ends the run
        va_end(ap);
        throw;
    }
    va_end(ap);
    return matched;
}
