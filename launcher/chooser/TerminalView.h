#pragma once

// The installer's and the chooser's view on a text terminal: dialogs as lines
// with the buttons' keys, answers read a line at a time from the keyboard.
// Messages go to the output, errors also to the error stream. A scripted view
// (a command word chose everything already) shows the same lines but asks
// nothing: confirmations are taken as given, questions are answered no.
// While a job shows progress, a terminal gets one line redrawn in place; other
// outputs get the status lines of the job's start and end only.

#include "launcher/InstallView.h"

#include <cstdio>
#include <memory>

class TerminalView : public InstallView {
public:
    static std::unique_ptr<InstallView> create(std::FILE* input, std::FILE* output, bool scripted);

    int choose(std::string const& title, std::vector<std::string> const& lines,
               std::vector<Button> const& buttons) override;
    int pick(std::string const& caption, std::vector<std::string> const& entries) override;
    std::string askPath(std::string const& prompt) override;
    void message(Message kind, std::string const& caption, std::string const& text) override;
    bool confirm(std::string const& caption, std::string const& text) override;
    bool ask(std::string const& caption, std::string const& text) override;
    void status(std::string const& text) override;
    void progress(uint32_t position, uint32_t range) override;

private:
    TerminalView(std::FILE* input, std::FILE* output, bool scripted);
    // One line of input without its end; false at the end of the input.
    bool readLine(std::string& line);

    std::FILE* m_input;
    std::FILE* m_output;
    bool m_scripted;
    // Ends the line redrawn in place, or prints the status held back.
    void settleProgress();

    std::string m_status;
    bool m_liveTerminal = false;
    bool m_inProgress = false; // a job's progress is shown
    bool m_statusHeld = false; // a status line came during progress and is not shown yet
};
