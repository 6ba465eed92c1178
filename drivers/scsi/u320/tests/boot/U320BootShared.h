#pragma once

// What the U320 boot tests and their service agree on.

namespace U320Boot {

// The service's line after the adapter start: "U320 start: mode M, result R, tag TTTT".
constexpr char startLead[] = "U320 start: mode ";

}
