// simvane-cli: headless use of the same core as the desktop program. This file
// only dispatches; each subcommand lives in its own cmd_*.cpp file.
#include <CLI/CLI.hpp>
#include <iostream>
#include <map>
#include <string>

#include "cli_common.h"

using namespace simvane::cli;

namespace {

const char* const Footer =
    "Errors print the system's message on standard error and exit with status 1;\n"
    "a misused command line exits with status 2; a run stopped by Ctrl-C (SIGINT)\n"
    "or SIGTERM writes what it has and exits with status 130.";

// CLI11's own texts for a flag without its value or given twice, in ours.
std::string UsageText(const CLI::ParseError& e) {
    const std::string text = e.what();
    const auto colon = text.find(':');
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) && colon != std::string::npos) {
        const std::string flag = text.substr(0, colon);
        if (text.find("missing", colon) != std::string::npos) return flag + " needs a value";
        if (text.find("At Most", colon) != std::string::npos) return flag + " given twice";
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app("simvane-cli - run the KAPO model without the desktop program", "simvane-cli");
    app.footer(Footer);
    app.allow_extras();  // an unknown command is reported in our words below

    std::map<const CLI::App*, CommandAction> actions;
    for (const Command& command : RegisteredCommands()) {
        CLI::App* sub = app.add_subcommand(command.name, command.description);
        sub->allow_extras();
        actions[sub] = command.add(*sub);
    }

    if (argc < 2) {
        std::cout << app.help();
        return ExitUsage;
    }
    try {
        app.parse(argc, argv);
        const auto chosen = app.get_subcommands();
        if (!app.remaining().empty()) return Usage("unknown command " + app.remaining().front());
        if (chosen.empty()) return Usage("a command is required");
        const CLI::App* sub = chosen.front();
        if (!sub->remaining().empty()) return Usage("unknown argument " + sub->remaining().front());
        return actions.at(sub)();
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return Usage(UsageText(e));
    } catch (const std::exception&) {
        return ReportFailure(std::current_exception());
    }
}
