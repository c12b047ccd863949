// The options of sonvaro-cli's commands, declared as tables, and the one parser that serves them.
//
// Each command lists its positional arguments and its options (name, argument, help, target: a
// member of the command's own arguments struct). The parser fills that struct; the usage line, the
// synopsis of `sonvaro-cli --help` and `sonvaro-cli COMMAND --help` are generated from the same
// tables, and every command words its errors alike:
//   sonvaro-cli COMMAND: unknown option NAME
//   sonvaro-cli COMMAND: --OPTION needs WHAT            (no value)
//   sonvaro-cli COMMAND: --OPTION needs WHAT, not "V"  (a number out of range or not a number)
// each followed by the usage line; a wrong count of positional arguments prints the usage line
// alone. A new option is one row in its command's table.
#pragma once

#include <charconv>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tool/score_error.h"

namespace sonvaro::cli {

// A whole number option with its accepted range.
template <typename Args>
struct NumberTarget {
    std::optional<int> Args::*value;
    int min;
    int max;
};

template <typename Args>
struct Option {
    std::string_view name;      // "--speed"
    std::string_view argument;  // "PERCENT"; empty for a flag
    std::string_view what;      // what the argument must be, for messages: "a percent from 25 to 400"
    std::string_view help;      // one line for COMMAND --help
    std::variant<bool Args::*, std::optional<std::string> Args::*, NumberTarget<Args>> target;
};

template <typename Args>
struct Positional {
    std::string_view name;  // "SCORE"
    std::string Args::*value;
};

template <typename Args>
struct Syntax {
    std::string_view command;  // "play"
    std::span<const Positional<Args>> positionals;
    std::span<const Option<Args>> options;
    std::string_view note;  // said after the usage line, in parentheses; may be empty
};

// "SCORE OUT [--log]": the arguments as shown after "sonvaro-cli COMMAND".
template <typename Args>
std::string synopsis(const Syntax<Args>& syntax) {
    std::string text;
    for (const auto& positional : syntax.positionals) {
        if (!text.empty()) text += ' ';
        text += positional.name;
    }
    for (const auto& option : syntax.options) {
        text += " [";
        text += option.name;
        if (!option.argument.empty()) (text += ' ') += option.argument;
        text += ']';
    }
    return text;
}

template <typename Args>
std::string usageLine(const Syntax<Args>& syntax) {
    std::string line = "usage: sonvaro-cli " + std::string(syntax.command) + ' ' + synopsis(syntax);
    if (!syntax.note.empty()) (line += "   (") += std::string(syntax.note) + ')';
    return line;
}

// A usage error: the message, then the usage line, on standard error. Returns the exit status 1.
template <typename Args>
int usageError(const Syntax<Args>& syntax, const std::string& message) {
    std::cout.flush();
    std::cerr << "sonvaro-cli " << syntax.command << ": " << message << '\n' << usageLine(syntax) << '\n';
    return 1;
}

template <typename Args>
void printHelp(const Syntax<Args>& syntax, std::ostream& out) {
    out << usageLine(syntax) << '\n';
    if (syntax.options.empty()) return;
    out << "options:\n";
    for (const auto& option : syntax.options) {
        std::string head = std::string(option.name);
        if (!option.argument.empty()) (head += ' ') += option.argument;
        out << "  " << head << std::string(head.size() < 20 ? 20 - head.size() : 1, ' ') << option.help
            << '\n';
    }
}

// Fills `args` from the command's arguments. Returns the exit status when the command must stop
// there: 1 after a usage error (reported), 0 after --help; std::nullopt to go on. "-" is an
// argument (standard input or output), not an option.
template <typename Args>
std::optional<int> parseArguments(const Syntax<Args>& syntax, std::span<char* const> arguments, Args& args) {
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view word = arguments[i];
        if (word == "--help" || word == "-h") {
            printHelp(syntax, std::cout);
            return 0;
        }
        const Option<Args>* option = nullptr;
        for (const auto& candidate : syntax.options) {
            if (candidate.name == word) option = &candidate;
        }
        if (option == nullptr) {
            if (word.size() > 1 && word[0] == '-')
                return usageError(syntax, "unknown option " + escapeForOneLine(word));
            positional.emplace_back(word);
            continue;
        }
        if (const auto* flag = std::get_if<bool Args::*>(&option->target)) {
            args.** flag = true;
            continue;
        }
        const std::string needs = std::string(option->name) + " needs " + std::string(option->what);
        if (i + 1 >= arguments.size()) return usageError(syntax, needs);
        const std::string_view value = arguments[++i];
        if (const auto* text = std::get_if<std::optional<std::string> Args::*>(&option->target)) {
            args.** text = std::string(value);
            continue;
        }
        const auto& number = std::get<NumberTarget<Args>>(option->target);
        int parsed = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
        if (value.empty() || error != std::errc() || end != value.data() + value.size() ||
            parsed < number.min || parsed > number.max) {
            return usageError(syntax, needs + ", not \"" + escapeForOneLine(value) + "\"");
        }
        args.*number.value = parsed;
    }
    if (positional.size() != syntax.positionals.size()) {
        std::cout.flush();
        std::cerr << usageLine(syntax) << '\n';
        return 1;
    }
    for (std::size_t i = 0; i < positional.size(); ++i) args.*syntax.positionals[i].value = positional[i];
    return std::nullopt;
}

}  // namespace sonvaro::cli
