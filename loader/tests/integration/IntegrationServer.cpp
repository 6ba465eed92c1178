// ldrtesta.exe, started from autostart.ini with two arguments: loads the test
// library at run time, starts ldrtestc.exe with an argument, and answers one
// message of ldrtestb.exe, comparing where each process has the library.
#include "loader/tests/integration/IntegrationCheck.h"
#include "loader/tests/integration/IntegrationShared.h"
#include "platform/osexec/Binary.h"
#include "runtime/Chn.h"
#include "runtime/InMsg.h"
#include "runtime/OutMsg.h"
#include "runtime/imagestart/ImageEntry.h"

namespace {

class Doorman : public ConMan {
public:
    bool accept(Ref<Connection>) override { return true; }
    void closed(Ref<Connection>) override {}
};

// Takes the next four bytes as a little-endian number, so successive calls walk through the
// message. Bytes that read leaves unfilled count as zero.
uint32_t word(Ref<InMsg> const& message)
{
    uint8_t bytes[4] = {};
    message->read(bytes, 4);
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

}

extern "C" int imageMain(void*, unsigned, void*)
{
    IntegrationCheck checks("ldrtesta");
    // The program's name plus the two arguments from autostart.ini.
    checks.check(Binary::argCount() == 3, "three arguments");
    checks.check(checks.same(Binary::arg(0), "ldrtesta.exe"), "argument 0 is the program");
    // The ini file lists arg2 before arg1, so this shows that the number in the key sets the
    // position, not the order of the lines.
    checks.check(checks.same(Binary::arg(1), "alpha") && checks.same(Binary::arg(2), "beta"), "arguments in order");
    checks.check(!Binary::arg(3), "no argument 3");

    Ref<Chn> port = Chn::create(Ref<ConMan>(new Doorman), String::create(integrationPortName));
    checks.check(port && port->portId() != 0, "port registered");

    checks.check(Binary::load(String::create(integrationLibrary)), "library loaded");
    auto bump = reinterpret_cast<IntegrationBump>(
        Binary::info(String::create(integrationLibrary), String::create(integrationSymbol)));
    checks.check(bump != nullptr, "symbol found");
    uint32_t last = 0;
    // Three calls bring this copy to 3 while ldrtestb calls once, so a shared counter would show
    // in either program.
    if (bump) {
        bump();
        bump();
        last = bump();
    }
    checks.check(last == 3, "counter at 3");
    checks.check(!Binary::info(String::create(integrationLibrary), String::create("missing")), "unknown symbol");
    checks.check(!Binary::load(String::create("nothere.dll")), "unknown library");

    Ref<String> arguments[] = { String::create("gamma") };
    checks.check(Binary::create(String::create("ldrtestc.exe"), 16, arguments, 1) != 0, "ldrtestc started");
    checks.check(Binary::create(String::create("nothere.exe")) == 0, "unknown program not started");

    // With no port the request stays null and the two checks inside the branch below are skipped,
    // leaving fewer than the 16 that the boot test expects here.
    Ref<InMsg> request = port ? port->receive(60000) : Ref<InMsg>();
    checks.check(request && request->code() == integrationRequest, "message from ldrtestb");
    if (request) {
        // The address must be read before the count, as ldrtestb wrote them.
        uint32_t otherAddress = word(request);
        uint32_t otherCount = word(request);
        checks.check(otherAddress != 0 && otherAddress != reinterpret_cast<uint32_t>(bump),
                     "the other process has the library at another address");
        checks.check(otherCount == 1, "the other process counts in its own copy");
        Ref<OutMsg> answer = OutMsg::create();
        uint32_t mine = reinterpret_cast<uint32_t>(bump);
        // The counter travels as the message code, where ldrtestb looks for 3, and the body holds
        // only this process's address.
        answer->setCode(last);
        answer->write(&mine, 4);
        request->reply(answer);
    }
    // A fourth call gives 4 only if the call in ldrtestb left this copy alone.
    checks.check(bump && bump() == 4, "this copy still counts");
    return checks.finish();
}
