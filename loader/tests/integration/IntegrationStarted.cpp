// ldrtestc.exe, started by ldrtesta.exe with Binary::create and one argument.
#include "loader/tests/integration/IntegrationCheck.h"
#include "platform/osexec/Binary.h"
#include "runtime/imagestart/ImageEntry.h"

extern "C" int imageMain(void*, unsigned, void*)
{
    IntegrationCheck checks("ldrtestc");
    // Binary::create was given only "gamma"; the program's name comes before it as argument 0,
    // which makes two.
    checks.check(Binary::argCount() == 2, "two arguments");
    checks.check(checks.same(Binary::arg(0), "ldrtestc.exe"), "argument 0 is the program");
    checks.check(checks.same(Binary::arg(1), "gamma"), "argument 1 as given");
    // Nothing branches here, so a finished run adds exactly 3 to the boot test's total.
    return checks.finish();
}
