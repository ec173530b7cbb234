/*
 * Maps the command line to one action and its exit status, or to nothing when the service should
 * start. The argc/argv overload strips the program's name and hands over to the span overload,
 * which tries the program's own flags first and then the shared ones. Whatever remains is reported
 * on standard error together with the usage text. The checks and probes themselves are callbacks
 * supplied in Program.
 */
#include "plenko-core/src/ops/cli_options.hpp"

#include <cstdio>

#include "plenko-core/src/ops/log_line.hpp"
#include "plenko-core/src/text.hpp"

namespace plenko::cli {

namespace {

enum class Request : std::uint8_t { Version, Help, CheckConfig, Probe, Unknown };

Request request_of(std::string_view argument) {
    if (argument == "--version") {
        return Request::Version;
    }
    if (argument == "--help") {
        return Request::Help;
    }
    if (argument == "--check-config") {
        return Request::CheckConfig;
    }
    if (argument == "--probe") {
        return Request::Probe;
    }
    return Request::Unknown;
}

void print(std::string_view text) {
    // The length is passed explicitly because a string_view need not end in a null character. The
    // flush pushes the text out before the caller goes on to return its exit status.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

std::string_view version() {
    return PLENKO_VERSION;
}

std::string usage(const Program& program) {
    const std::string name(program.name);
    std::string flags = "--check-config | --probe";
    std::string own_help;
    // Own flags appear in both the synopsis and the option list. Their help is inserted as it
    // stands, so each text must bring its own indentation and final line feed, or the --version
    // line would run on from it.
    for (const Flag& flag : program.own_flags) {
        flags += " | " + std::string(flag.name);
        own_help += std::string(flag.help);
    }
    return "Usage: " + name + " [" + flags + " | --version | --help]\n" + std::string(program.summary) +
           "\n"
           "\n"
           "Without an option the program starts. It reads its configuration from the file that the\n"
           "environment variable PLENKO_CONFIG names, else from config.toml in the working directory.\n"
           "\n"
           "  --check-config  load the configuration as the start would and check what can be checked\n"
           "                  without the board, the card reader or the backend (URL, token, device\n"
           "                  paths and their permissions, the Proxmark3 client); exit status 0 when\n"
           "                  all holds, 101 with one line per problem on standard error\n"
           "  --probe         for commissioning, with the service stopped: open the board (plenko-mdb)\n"
           "                  and agree the money format, wait up to 30 s for a card at the reader,\n"
           "                  ask the backend for its balance with the device token; one line per\n"
           "                  step with its result, exit status 0 when every step passed, else 1.\n"
           "                  Nothing is reserved, charged or topped up\n" +
           own_help +
           "  --version       print the version and exit\n"
           "  --help          print this help and exit\n"
           "\n"
           "Exit status 2: an unknown option. See " +
           name + "(8).\n";
}

std::optional<int> handle_command_line(std::span<const char* const> arguments, const Program& program) {
    if (arguments.empty()) {
        return std::nullopt;
    }
    // A flag counts only when it stands alone: "--version --help" matches nothing here or below
    // and ends as unknown with status 2. Own flags are compared before the shared ones, so one
    // with the same name would take precedence.
    if (arguments.size() == 1) {
        for (const Flag& flag : program.own_flags) {
            if (flag.name == arguments.front()) {
                return flag.answer();
            }
        }
    }
    Request request = arguments.size() == 1 ? request_of(arguments.front()) : Request::Unknown;
    // An empty std::function throws when called, so a program without a probe treats --probe as an
    // unknown argument. check_config has no such test and must therefore be set.
    if (request == Request::Probe && !program.probe) {
        request = Request::Unknown;
    }
    switch (request) {
        case Request::Version:
            print(std::string(program.name) + " " + std::string(version()) + "\n");
            return 0;
        case Request::Help: print(usage(program)); return 0;
        case Request::CheckConfig: return program.check_config();
        case Request::Probe: return program.probe();
        case Request::Unknown: {
            std::string text = std::string(program.name) + ": unrecognised arguments:";
            for (const char* argument : arguments) {
                text += ' ';
                text += argument;
            }
            // The arguments are outside text: they stay on the first line whatever they hold.
            text = escape_for_log_line(text);
            text += '\n';
            // The usage is added after the escaping because its line breaks must survive. For the
            // same reason the finished block goes through write_standard_error and not log_line,
            // which would escape it.
            text += usage(program);
            write_standard_error(text);
            return kUsageError;
        }
    }
    // Reached only by a value outside the enum, since each case above returns.
    return kUsageError;
}

std::optional<int> handle_command_line(int argc, const char* const* argv, const Program& program) {
    // Also covers argc 0, where argc - 1 would turn into a huge span length.
    if (argc <= 1) {
        return std::nullopt;
    }
    return handle_command_line(std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)),
                               program);
}

}  // namespace plenko::cli
