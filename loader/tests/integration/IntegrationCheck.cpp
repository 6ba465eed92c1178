/*
 * Tallies checks and prints each result at once, then a total whose wording the host-side parser
 * matches.
 */
#include "loader/tests/integration/IntegrationCheck.h"

#include "runtime/Debug.h"
#include "runtime/textio/CharPrinter.h"
#include "runtime/textio/StdIO.h"
#include "runtime/textio/StrConv.h"

namespace {

// The programs share the host's debug stream: each line goes out as one text.
void emit(Ref<String> const& line)
{
    // Without a printer the line is lost, but the counts and exit code still hold.
    if (Ref<CharPrinter> printer = StdIO::stdOutPrinter())
        printer << line->append("\r\n");
}

}

// Keeps the pointer, so the name must outlive the object.
IntegrationCheck::IntegrationCheck(char const* program)
    : m_program(program)
{
    StdIO::stdOut(Debug::out());
}

void IntegrationCheck::check(bool condition, char const* what)
{
    ++(condition ? m_passed : m_failed);
    emit(String::create(m_program)->append(condition ? ": ok " : ": FAILED ")->append(what));
}

bool IntegrationCheck::same(Ref<String> const& text, char const* expected)
{
    // A missing string counts as different.
    return text && text->equals(expected);
}

int IntegrationCheck::finish()
{
    emit(StrConv::str(m_passed)->append(" passed, ")->append(StrConv::str(m_failed))->append(" failed"));
    return m_failed == 0 ? 0 : 1;
}
