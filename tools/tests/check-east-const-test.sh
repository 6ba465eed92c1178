#!/usr/bin/env bash
# Runs tools/check-east-const.sh over a small tree with a `const` before its type
# in every place a declaration can start, beside the words and places it must pass
# over, and compares what it reports; then over the tree mended.
set -euo pipefail
check=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/check-east-const.sh
source "$(dirname "${BASH_SOURCE[0]}")/check-test-lib.sh"

put lead/A.h 'const uint8_t first = 1;\nstatic const Table rows[] = { 1 };\nvoid f(const std::string& s, const Ref<X>* r);\n'
put lead/B.cpp 'void g()\n{\n    for (const Item* i : list)\n        use((const char*)i);\n    if (x) {\n    }\n    const std::vector<int> v = h();\n}\n'
put lead/C.hpp 'template <class T> const T& pick(T const& a);\nconst struct {\n    int a;\n} cases[] = { { 1 } };\nusing P = const char*;\n'
# Behind an export macro or an alignment, after a trailing return type's arrow; in an .inl.
put lead/D.h 'extern API const int count;\nauto f() -> const int&;\nalignas(8) const uint8_t block[8] = {};\n'
put lead/E.inl 'const int inlined = 1;\n'
# What it passes over: east const, other words, trailing const, comments, strings.
put pass/D.cpp 'constexpr uint32_t a = 1;\nconstinit int b = 0;\nconsteval int c() { return 1; }\nint const d = 0;\nchar const* const e = nullptr;\nint f() const;\nauto g = const_cast<char*>(e);\nstd::vector<int> const h;\nstruct {\n    int a;\n} const rows[] = { { 1 } };\ntemplate <class T> T const& pick(std::map<int, T> const& m);\n'
put pass/F.inl 'extern API int const count;\nauto f() -> int const&;\nalignas(8) uint8_t const block[8] = {};\ndecltype(count) const copy = count;\nT const& first(T const* p);\n'
put pass/E.c '// const int a = 1;\n/* const char* b;\n   const int c; */\nchar const* s = "const int d";\nchar const q = '"'\"'"';\nchar const* r = R"x(const int e ")x";\nint x = p->q<3> (y);\n'

expected='lead/A.h:1: const before its type (write T const): const uint8_t first = 1;
lead/A.h:2: const before its type (write T const): static const Table rows[] = { 1 };
lead/A.h:3: const before its type (write T const): void f(const std::string& s, const Ref<X>* r);
lead/A.h:3: const before its type (write T const): void f(const std::string& s, const Ref<X>* r);
lead/B.cpp:3: const before its type (write T const): for (const Item* i : list)
lead/B.cpp:4: const before its type (write T const): use((const char*)i);
lead/B.cpp:7: const before its type (write T const): const std::vector<int> v = h();
lead/C.hpp:1: const before its type (write T const): template <class T> const T& pick(T const& a);
lead/C.hpp:2: const before its type (write T const): const struct {
lead/C.hpp:5: const before its type (write T const): using P = const char*;
lead/D.h:1: const before its type (write T const): extern API const int count;
lead/D.h:2: const before its type (write T const): auto f() -> const int&;
lead/D.h:3: const before its type (write T const): alignas(8) const uint8_t block[8] = {};
lead/E.inl:1: const before its type (write T const): const int inlined = 1;'
expect_report check-east-const "$expected" "$check" "$scratch"

# The same tree mended passes.
put lead/A.h 'uint8_t const first = 1;\nstatic Table const rows[] = { 1 };\nvoid f(std::string const& s, Ref<X> const* r);\n'
put lead/B.cpp 'void g()\n{\n    for (Item const* i : list)\n        use((char const*)i);\n    if (x) {\n    }\n    std::vector<int> const v = h();\n}\n'
put lead/D.h 'extern API int const count;\nauto f() -> int const&;\nalignas(8) uint8_t const block[8] = {};\n'
put lead/E.inl 'int const inlined = 1;\n'
put lead/C.hpp 'template <class T> T const& pick(T const& a);\nstruct {\n    int a;\n} const cases[] = { { 1 } };\nusing P = char const*;\n'
"$check" "$scratch" >/dev/null || {
    echo "check-east-const: a tree without faults failed"
    "$check" "$scratch"
    exit 1
}
echo "check-east-const: every const before its type reported, a sound tree passes"
