#pragma once

// What the chooser and the installer show and ask: a dialog of text lines and
// buttons, lists to pick from, messages, questions, a status line and a
// progress bar. TerminalView is the front end on a text terminal.

#include <cstdint>
#include <string>
#include <vector>

class InstallView {
public:
    enum class Message { error, warning, information };

    struct Button {
        char key; // the key that presses it
        std::string caption;
        bool enabled = true;
    };

    virtual ~InstallView() = default;

    // Shows the dialog and waits for a button; its index, or -1 when the user
    // leaves the dialog (Escape, end of input).
    virtual int choose(std::string const& title, std::vector<std::string> const& lines,
                       std::vector<Button> const& buttons)
        = 0;
    // One of the entries; -1 when none is taken.
    virtual int pick(std::string const& caption, std::vector<std::string> const& entries) = 0;
    // A file name typed by the user; empty when none.
    virtual std::string askPath(std::string const& prompt) = 0;
    virtual void message(Message kind, std::string const& caption, std::string const& text) = 0;
    // OK or Cancel.
    virtual bool confirm(std::string const& caption, std::string const& text) = 0;
    // Yes or No.
    virtual bool ask(std::string const& caption, std::string const& text) = 0;
    virtual void status(std::string const& text) = 0;
    virtual void progress(uint32_t position, uint32_t range) = 0;
};
