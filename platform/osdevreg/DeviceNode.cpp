#include "platform/osdevreg/DeviceNode.h"

namespace {
constexpr char const portPrefix[] = "/dev/";
}

Ref<String> DeviceNode::portName(Ref<String> name)
{
    if (!name || name->isEmpty() || name->length() > longestName)
        return Ref<String>();
    Ref<String> port = String::create(portPrefix);
    return port ? port->append(name) : port;
}
