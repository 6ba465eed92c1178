#include "runtime/String.h"

#include "runtime/InStrm.h"
#include "runtime/OutStrm.h"

String::~String() = default;

Ref<String> String::create() { return Ref<String>(); }
Ref<String> String::create(char) { return Ref<String>(); }
Ref<String> String::create(char const*) { return Ref<String>(); }
Ref<String> String::create(char const*, uint32_t) { return Ref<String>(); }
Ref<String> String::create(char const*, uint32_t, uint32_t) { return Ref<String>(); }
Ref<String> String::create(Ref<InStrm>) { return Ref<String>(); }
