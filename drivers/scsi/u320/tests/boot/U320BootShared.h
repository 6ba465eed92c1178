#pragma once

// What the U320 boot tests and their service agree on.

namespace U320Boot {

// The service's line after the adapter start: "U320 start: mode M, result R, tag TTTT".
constexpr char startLead[] = "U320 start: mode ";
// The line after the adapter profile: "U320 profile: result R, chip area C".
constexpr char profileLead[] = "U320 profile: result ";
// The line after each of the module's requests: "U320 request: function F, status S" (hexadecimal).
constexpr char requestLead[] = "U320 request: function ";

}
