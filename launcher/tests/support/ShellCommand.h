// Runs a shell command line of the real tools (mkfs.fat, fsck.fat, mtools,
// sfdisk, xorriso, ...) for the installer's tests: its exit status (-1 when it
// did not end normally) and what it wrote to its output and error streams.
#pragma once

#include "testsupport/ShellCommand.h"

#include <string>
#include <utility>

struct ShellResult {
    int status;
    std::string text;
};

inline ShellResult shell(std::string const& command)
{
    TestKit::CommandResult result = TestKit::runCommand(command + " 2>&1");
    return { result.status, std::move(result.output) };
}
