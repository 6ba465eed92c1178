#include "app/HelpViewer.h"

#include "runtime/textio/StdIO.h"

// Until the help pages have their viewer, opening one only logs its name.
void HelpViewer::open(Ref<String> const& page)
{
    if (Ref<CharPrinter> out = StdIO::stdOutPrinter())
        (out << "help page " << page)->endl();
}
