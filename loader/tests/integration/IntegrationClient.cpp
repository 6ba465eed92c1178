// ldrtestb.exe: loads the test library, counts once in its own copy and tells
// ldrtesta.exe over its port where it has the library.
#include "loader/tests/integration/IntegrationCheck.h"
#include "loader/tests/integration/IntegrationShared.h"
#include "platform/osexec/Binary.h"
#include "runtime/ChnLink.h"
#include "runtime/InMsg.h"
#include "runtime/OutMsg.h"
#include "runtime/imagestart/ImageEntry.h"

extern "C" int imageMain(void*, unsigned, void*)
{
    IntegrationCheck checks("ldrtestb");
    // The count includes the program's own name, so 1 means no arguments.
    checks.check(Binary::argCount() == 1 && checks.same(Binary::arg(0), "ldrtestb.exe"), "no arguments");
    checks.check(Binary::load(String::create(integrationLibrary)), "library loaded");
    checks.check(Binary::load(String::create(integrationLibrary)), "library loaded again");
    auto bump = reinterpret_cast<IntegrationBump>(
        Binary::info(String::create(integrationLibrary), String::create(integrationSymbol)));
    checks.check(bump != nullptr, "symbol found");
    // A missing symbol leaves 0, so the checks below fail and are still counted; the boot test
    // expects exactly 8 from this program.
    uint32_t count = bump ? bump() : 0;
    checks.check(count == 1, "counter starts at 1 here");

    Ref<ChnLink> link = ChnLink::create(String::create(integrationPortName), 60000, 60000);
    checks.check(!link.isEmpty(), "connected to ldrtesta");
    Ref<OutMsg> request = OutMsg::create();
    // The address goes first and the count second, the order in which ldrtesta reads them.
    uint32_t words[2] = { reinterpret_cast<uint32_t>(bump), count };
    request->setCode(integrationRequest);
    request->write(words, sizeof words);
    // Without a link the answer stays null, which fails the next check instead of ending the
    // program.
    Ref<InMsg> answer = link ? link->call(request, 60000) : Ref<InMsg>();
    checks.check(answer && answer->code() == 3, "ldrtesta counted to 3 in its copy");
    uint32_t theirs = 0;
    if (answer)
        answer->read(&theirs, 4);
    // theirs is still 0 if no answer came, so the first half keeps silence from passing as a
    // different address.
    checks.check(theirs != 0 && theirs != reinterpret_cast<uint32_t>(bump), "ldrtesta has the library elsewhere");
    return checks.finish();
}
