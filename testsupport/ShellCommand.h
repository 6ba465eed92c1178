#pragma once

// The shell as the tests use it: a word quoted so that the shell hands it over
// unchanged whatever characters it holds, and a command line run to its end.

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace TestKit {

// The word in single quotes; each quote inside it closes the quoting, stands
// escaped and opens it again, so blanks, quotes, "$", "`", "\" and line ends all
// reach the command as they are.
inline std::string shellQuote(std::string const& word)
{
    std::string quoted = "'";
    for (char const c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

struct CommandResult {
    // The exit status, -1 when the command could not be run or did not end normally.
    int status = -1;
    // What it wrote to its standard output (append " 2>&1" for its errors too).
    std::string output;
};

// Runs a command line through the shell and waits for its end.
inline CommandResult runCommand(std::string const& command)
{
    CommandResult result;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        result.output.append(buffer, got);
    int const status = pclose(pipe);
    result.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}
