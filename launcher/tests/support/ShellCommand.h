// Runs a shell command line of the real tools (mkfs.fat, fsck.fat, mtools,
// sfdisk, xorriso, ...) for the installer's tests: its exit status (-1 when it
// did not end normally) and what it wrote to its output and error streams.
#pragma once

#include <cstdio>
#include <string>
#include <sys/wait.h>

struct ShellResult {
    int status;
    std::string text;
};

inline ShellResult shell(std::string const& command)
{
    ShellResult result { -1, {} };
    if (std::FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        for (int c; (c = std::fgetc(pipe)) != EOF;)
            result.text += char(c);
        int const status = pclose(pipe);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return result;
}
