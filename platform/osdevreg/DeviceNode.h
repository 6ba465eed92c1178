#pragma once

#include "platform/osdevreg/OsdevregApi.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// A device node is a named port of its driver's DeviceService. A client connects
// to it and asks whether the service is engaged; the service holds the question
// until it is, then answers with the code `engaged`.
namespace DeviceNode {

// The one request of the node; its answer carries `engaged` as its code.
constexpr uint32_t askEngaged = 1;
constexpr uint32_t engaged = 1;
// Answer to any other request.
constexpr uint32_t unknownRequest = 0;

// Node names up to this length have a port name of their own (ports are named by
// at most 31 characters).
constexpr uint32_t longestName = 26;

// The port of the node with that name: "/dev/" and the name. Empty for an empty or
// too long name, or when memory is short.
OSDEVREG_API Ref<String> portName(Ref<String> name);

}
