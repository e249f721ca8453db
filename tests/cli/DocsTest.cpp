// SPDX-License-Identifier: GPL-3.0-or-later
// What the command line says about itself: --help against the manual page,
// the completion scripts against --help, --version of both programs.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Adjacent string literals join each macro's text with the suffix, so every path is fixed when the
// test is compiled and points into the build tree.
const std::string kCli = CORVANE_BUNDLE_DIR "/Contents/bin/corvane-gateway-cli";
const std::string kWindow = CORVANE_BUNDLE_DIR "/Contents/bin/CorvaneGateway";
const std::string kBashScript = CORVANE_BINARY_DIR "/src/cli/completion/corvane-gateway-cli";
const std::string kZshScript = CORVANE_BINARY_DIR "/src/cli/completion/_corvane-gateway-cli";

// Wraps a word in single quotes for the shell, so spaces and dollar signs pass through literally;
// an embedded quote closes the run, adds an escaped quote and reopens it, so it's becomes
// 'it'\''s'. Every path and word this file hands to run goes through here.
std::string quoted(const std::string &word)
{
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Holds only standard output, since stderr is not redirected and goes to the test's own stderr.
struct Ran {
    std::string out;
    // -1 means no exit code: popen failed or the child ended by a signal, so checks against 0 fail
    // rather than pass.
    int status = -1;
};

Ran run(const std::string &command)
{
    Ran r;
    // popen runs the string through /bin/sh -c, which is why callers quote each argument.
    FILE *pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return r;
    std::array<char, 4096> buffer {};
    size_t n;
    // Reads 4096-byte chunks until fread returns 0, appending exactly n bytes so output without a
    // final newline is kept whole.
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        r.out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    // pclose returns a wait status, not the exit code; a raw status of 256 unpacks to 1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A missing or unreadable file gives an empty string, which callers such as the manual-page test
// check for.
std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// getline drops each newline; a last line without one is still returned, and empty text gives no
// lines.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The commands of --help: the first word of each line of its Commands section.
std::vector<std::string> helpCommands(const std::string &help)
{
    std::vector<std::string> commands;
    // Set at the "Commands:" header; the first empty line after it ends the section.
    bool inside = false;
    for (const std::string &line : lines(help)) {
        if (line == "Commands:") {
            inside = true;
        } else if (inside && line.empty()) {
            break;
        } else if (inside && line.rfind("  ", 0) == 0 && line[2] != ' ') {
            commands.push_back(line.substr(2, line.find(' ', 2) - 2));
        }
    }
    return commands;
}

// Every long option --help names.
std::set<std::string> helpOptions(const std::string &help)
{
    std::set<std::string> options;
    // Matches long options anywhere in the text, descriptions included; the set keeps one copy, so
    // --json named under several commands counts once.
    const std::regex option("--[a-z][a-z0-9-]*");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it)
        options.insert(it->str());
    return options;
}

// The manual page as it reads: roff's escaped hyphens and quotes undone.
std::string manText(const std::string &path)
{
    std::string text = readFile(path);
    // roff writes a hyphen as \-, so "\-\-json" becomes "--json"; without this no option search
    // below could match.
    text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
    return text;
}

// Each test starts from one run of the CLI's --help, parsed into its commands and long options.
class CommandLineDocs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp skips the test body as well.
        if (!std::filesystem::exists(kCli))
            GTEST_SKIP() << kCli << " is not built";
        const Ran r = run(quoted(kCli) + " --help");
        ASSERT_EQ(r.status, 0);
        help = r.out;
        commands = helpCommands(help);
        options = helpOptions(help);
        // Minimum counts stop a parse that finds nothing from letting the per-command loops pass
        // with no checks; the full help is printed on failure.
        ASSERT_GE(commands.size(), 10u) << help;
        ASSERT_GE(options.size(), 20u) << help;
    }
    std::string help;
    std::vector<std::string> commands;
    std::set<std::string> options;
};

TEST_F(CommandLineDocs, ManualPageNamesEveryCommandAndOption)
{
    const std::string man = manText(CORVANE_SOURCE_DIR "/docs/man/corvane-gateway-cli.1");
    ASSERT_FALSE(man.empty());
    // A command is an entry of COMMANDS: a .TP item that starts with its name.
    const auto section = man.find(".SH COMMANDS");
    ASSERT_NE(section, std::string::npos);
    // The section runs to the next ".SH " heading; if there is none, find gives npos and substr
    // takes the rest of the page.
    const std::string commandsSection = man.substr(section, man.find("\n.SH ", section + 1) - section);
    for (const std::string &command : commands) {
        // Accepts .B, .BI or .BR, an optional opening quote, then the name followed by a quote,
        // space or newline, so "add" does not match an item for "address".
        const std::regex item("\n\\.TP\n\\.B[IR]? \"?" + command + "[\" \n]");
        EXPECT_TRUE(std::regex_search(commandsSection, item)) << "no entry for the command " << command;
    }
    for (const std::string &option : options) {
        // Letters or hyphens may not touch the option on either side, so --server is not found
        // inside --servers; ^ and $ cover the very start and end of the page.
        const std::regex word("(^|[^a-z-])" + option + "($|[^a-z-])");
        EXPECT_TRUE(std::regex_search(man, word)) << "the manual page does not name " << option;
    }
}

// The completions bash offers after `words` (the last one being completed).
std::set<std::string> bashCompletions(const std::vector<std::string> &words)
{
    // The "_" fills $0, so the script is $1 and is sourced, then shifted away; COMP_WORDS puts the
    // program name first and COMP_CWORD=$# is the index of the last word. For {"add","--"}:
    // COMP_WORDS=(corvane-gateway-cli add --), COMP_CWORD=2. COMPREPLY is printed one entry per
    // line.
    std::string command = "bash -c 'source \"$1\"; shift; COMP_WORDS=(corvane-gateway-cli \"$@\"); "
                          "COMP_CWORD=$#; _corvane_gateway_cli; printf \"%s\\n\" \"${COMPREPLY[@]}\"' _ "
        + quoted(kBashScript);
    for (const std::string &w : words)
        command += " " + quoted(w);
    std::set<std::string> out;
    // printf with an empty COMPREPLY still prints one empty line; dropping blank lines turns that
    // into an empty set.
    for (const std::string &line : lines(run(command).out))
        if (!line.empty())
            out.insert(line);
    return out;
}

TEST_F(CommandLineDocs, BashCompletionOffersWhatHelpNames)
{
    // bash -n only parses, catching syntax errors before any completion runs.
    ASSERT_EQ(run("bash -n " + quoted(kBashScript)).status, 0);
    // The installed script is what the program prints now.
    EXPECT_EQ(readFile(kBashScript), run(quoted(kCli) + " completion bash").out);

    // An empty word after the program name asks for the top-level completions.
    std::set<std::string> offered = bashCompletions({""});
    for (const std::string &command : commands) {
        EXPECT_TRUE(offered.count(command)) << "the command " << command << " is not completed";
        // Options completed after "--" under each command join offered, so an option passes if any
        // command offers it.
        const std::set<std::string> own = bashCompletions({command, "--"});
        offered.insert(own.begin(), own.end());
    }
    for (const std::string &option : options)
        EXPECT_TRUE(offered.count(option)) << "the option " << option << " is not completed";

    // Options where they belong, values where they are known.
    const struct {
        // The words after the program name; the last is the one being completed.
        std::vector<std::string> words;
        std::vector<std::string> offered;
        // E.g. after "add office --server" a value is awaited, so neither an option nor a command
        // may be offered.
        std::vector<std::string> notOffered;
    } cases[] = {
        {{"add", "--"}, {"--server", "--password-stdin", "--json"}, {"--yes"}},
        {{"edit", "--s"}, {"--server", "--smtp-host", "--ssl"}, {"--yes", "--json"}},
        {{"delete", "--"}, {"--yes"}, {"--server"}},
        {{"status", "--"}, {"--json"}, {"--yes", "--server"}},
        {{"add", "office", "--protocol", ""}, {"auto", "imap", "apop", "pop3", "pop2"}, {"--server"}},
        {{"add", "office", "--server", ""}, {}, {"--server", "status"}},
        {{"--json", "st"}, {"status", "start", "stop"}, {"list"}},
        {{"set", ""}, {"postmaster", "verbose", "interval", "bouncemail"}, {}},
        {{"completion", ""}, {"bash", "zsh"}, {}},
    };
    for (const auto &c : cases) {
        const std::set<std::string> got = bashCompletions(c.words);
        // Brackets make an empty last word visible in failure messages, as [set][].
        std::string shown;
        for (const std::string &w : c.words)
            shown += "[" + w + "]";
        for (const std::string &w : c.offered)
            EXPECT_TRUE(got.count(w)) << shown << " does not offer " << w;
        for (const std::string &w : c.notOffered)
            EXPECT_FALSE(got.count(w)) << shown << " offers " << w;
    }
}

TEST_F(CommandLineDocs, ZshCompletionIsValidAndComplete)
{
    // command -v fails when zsh is not on PATH.
    if (run("command -v zsh >/dev/null").status != 0)
        GTEST_SKIP() << "zsh is not installed";
    ASSERT_EQ(run("zsh -n " + quoted(kZshScript)).status, 0);
    const std::string script = readFile(kZshScript);
    // rfind from position 0 returns 0 only if the script begins with the #compdef line.
    EXPECT_EQ(script.rfind("#compdef corvane-gateway-cli\n", 0), 0u);
    for (const std::string &command : commands)
        EXPECT_NE(script.find("'" + command + ":"), std::string::npos) << command;
    for (const std::string &option : options)
        EXPECT_NE(script.find("'" + option), std::string::npos) << option;
}

TEST(ProgramVersion, BothProgramsPrintVersionAndLicence)
{
    // The exact output, both lines ending in a newline.
    const std::string expected = "Corvane Gateway " CORVANE_PROJECT_VERSION "\n"
                                 "License GPL-3.0-or-later: GNU GPL version 3 or later "
                                 "<https://gnu.org/licenses/gpl.html>\n";
    bool ranOne = false;
    // An unbuilt program is passed over; the test skips only when neither exists.
    for (const std::string &program : {kCli, kWindow}) {
        if (!std::filesystem::exists(program))
            continue;
        ranOne = true;
        // No display at all: the window's --version answers before Qt needs one.
        const Ran r = run("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + quoted(program) + " --version");
        EXPECT_EQ(r.status, 0) << program;
        EXPECT_EQ(r.out, expected) << program;
    }
    if (!ranOne)
        GTEST_SKIP() << "neither program is built";
    // Both manual pages must mention --version, checked whenever at least one program ran.
    for (const char *page : {"corvane-gateway-cli.1", "corvane-gateway.1"})
        EXPECT_NE(manText(std::string(CORVANE_SOURCE_DIR "/docs/man/") + page).find("--version"), std::string::npos)
            << page;
}

} // namespace
