/*
 * Carries dialogs, messages and job progress over two C streams. Answers are read through
 * readLine, which first ends any pending progress and flushes the output, and settleProgress is
 * the one place that leaves the progress state. status and progress share m_status, so the counter
 * line shows the latest status text. The view does not close the streams, so they must outlive it.
 */
#include "launcher/chooser/TerminalView.h"

#include <cstdlib>
#include <unistd.h>

std::unique_ptr<InstallView> TerminalView::create(std::FILE* input, std::FILE* output, bool scripted)
{
    // std::make_unique cannot reach the private constructor, hence the plain new.
    return std::unique_ptr<InstallView>(new TerminalView(input, output, scripted));
}

// Only the output decides whether lines are redrawn, so the input may be a pipe. The output must
// not be null, as fileno reads it here.
TerminalView::TerminalView(std::FILE* input, std::FILE* output, bool scripted)
    : m_input(input)
    , m_output(output)
    , m_scripted(scripted)
    , m_liveTerminal(isatty(fileno(output)) == 1)
{
}

void TerminalView::settleProgress()
{
    // With neither a live progress line nor a held status nothing is written, so a repeated call
    // does no harm.
    if (m_inProgress && m_liveTerminal)
        std::fputc('\n', m_output);
    else if (m_statusHeld)
        std::fprintf(m_output, "%s\n", m_status.c_str());
    m_inProgress = false;
    m_statusHeld = false;
}

bool TerminalView::readLine(std::string& line)
{
    line.clear();
    settleProgress();
    // The prompts end without a newline and could otherwise stay in the buffer while the view
    // waits for input.
    std::fflush(m_output);
    if (m_scripted || !m_input)
        return false;
    int c = 0;
    while ((c = std::fgetc(m_input)) != EOF && c != '\n')
        line += char(c);
    // A last line that lacks its newline still counts; the next call then returns false.
    if (c == EOF && line.empty())
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

// Returns the index into buttons, or -1 on escape, end of input or a scripted view. Disabled
// buttons are listed but never match, and of two enabled buttons with one key the first wins.
int TerminalView::choose(std::string const& title, std::vector<std::string> const& lines,
                         std::vector<Button> const& buttons)
{
    std::fprintf(m_output, "\n== %s ==\n", title.c_str());
    for (std::string const& line : lines)
        std::fprintf(m_output, "%s\n", line.c_str());
    for (Button const& button : buttons)
        std::fprintf(m_output, "  [%c] %s%s\n", button.key, button.caption.c_str(),
                     button.enabled ? "" : " (not available)");
    if (!m_status.empty())
        std::fprintf(m_output, "%s\n", m_status.c_str());
    for (;;) {
        std::fputs("> ", m_output);
        std::string line;
        if (!readLine(line))
            return -1;
        if (line == "\x1b" || line == "esc")
            return -1;
        for (size_t i = 0; i < buttons.size(); ++i)
            if (line.size() == 1 && line[0] == buttons[i].key && buttons[i].enabled)
                return int(i);
        std::fputs("Press the key of one of the buttons shown.\n", m_output);
    }
}

int TerminalView::pick(std::string const& caption, std::vector<std::string> const& entries)
{
    if (entries.empty())
        return -1;
    if (entries.size() == 1 || m_scripted)
        return 0;
    std::fprintf(m_output, "%s\n", caption.c_str());
    for (size_t i = 0; i < entries.size(); ++i)
        std::fprintf(m_output, "  [%zu] %s\n", i + 1, entries[i].c_str());
    for (;;) {
        std::fputs("> ", m_output);
        std::string line;
        if (!readLine(line))
            return -1;
        char* end = nullptr;
        unsigned long number = std::strtoul(line.c_str(), &end, 10);
        // The list counts from 1, the result from 0: "2" gives 1. Text such as "2x" leaves end at
        // the x, and "-1" or an overflow turns into a huge number, so both are asked again.
        if (!line.empty() && *end == 0 && number >= 1 && number <= entries.size())
            return int(number - 1);
    }
}

std::string TerminalView::askPath(std::string const& prompt)
{
    std::fprintf(m_output, "%s ", prompt.c_str());
    std::string line;
    return readLine(line) ? line : std::string();
}

void TerminalView::message(Message kind, std::string const& caption, std::string const& text)
{
    settleProgress();
    std::fprintf(m_output, "[%s] %s\n", caption.c_str(), text.c_str());
    if (kind == Message::error && m_output != stderr)
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

bool TerminalView::confirm(std::string const& caption, std::string const& text)
{
    settleProgress();
    std::fprintf(m_output, "[%s] %s\n", caption.c_str(), text.c_str());
    // Must come before readLine, which fails in a scripted view and would turn the consent into a
    // no.
    if (m_scripted)
        return true;
    std::fputs("OK? [y/N] ", m_output);
    std::string line;
    return readLine(line) && (line == "y" || line == "Y");
}

bool TerminalView::ask(std::string const& caption, std::string const& text)
{
    settleProgress();
    std::fprintf(m_output, "[%s] %s\n", caption.c_str(), text.c_str());
    if (m_scripted) {
        std::fputs("(no)\n", m_output);
        return false;
    }
    std::fputs("[y/N] ", m_output);
    std::string line;
    return readLine(line) && (line == "y" || line == "Y");
}

void TerminalView::status(std::string const& text)
{
    m_status = text;
    if (m_inProgress && m_liveTerminal) {
        std::fprintf(m_output, "\r\x1b[K%s", text.c_str());
        std::fflush(m_output);
    } else if (m_inProgress) {
        // Only the newest text survives: of three statuses during one job, settleProgress prints
        // the third.
        m_statusHeld = true;
    } else {
        std::fprintf(m_output, "%s\n", text.c_str());
    }
}

void TerminalView::progress(uint32_t position, uint32_t range)
{
    if (position == 0 || range == 0) {
        settleProgress();
        return;
    }
    if (!m_inProgress && m_liveTerminal)
        std::fputc('\r', m_output);
    m_inProgress = true;
    if (m_liveTerminal) {
        std::fprintf(m_output, "\r\x1b[K%s [%u/%u]", m_status.c_str(), position, range);
        std::fflush(m_output);
    }
    // Reaching the range ends the job without a further call: 5 of 5 is drawn, then settled.
    if (position >= range)
        settleProgress();
}
