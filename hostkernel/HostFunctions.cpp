#include "hostkernel/HostFunctions.h"

namespace HostKernel {

uint32_t hostFunctionAddress(char const*) { return 0; }

}
