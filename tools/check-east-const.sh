#!/usr/bin/env bash
# Fails on a `const` written before what it qualifies (`const T name`,
# `const T& x`, `const struct {...} rows[]`): the tree writes `T const`.
# Comments, strings and character literals are not read; `constexpr`,
# `consteval`, `constinit`, `const_cast` and a member function's trailing
# `const` are other words. Prints each such line and exits 1 when there is one.
set -euo pipefail
tools=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "${1:-$(dirname "${BASH_SOURCE[0]}")/..}" && pwd)
cd "$root"

# A `const` leads its type when what stands before it is the start of a
# declaration: a bracket, a comma, a semicolon, an `=`, a block's end on an
# earlier line, a template's head or a specifier such as `static`.
# After a name, `*`, `&`, `)`, a template's arguments or a struct's body on
# the same line it follows what it qualifies; a trailing return type's `->`
# starts a type.
finder=$(
    cat <<'PERL'
use CodeText qw(blanked);
my %specifiers = map { $_ => 1 }
    qw(static inline extern typedef mutable friend volatile constexpr virtual thread_local register return new case operator);
my $found = 0;
my $reach = 400; # how far back a declaration's start is looked for

# Whether the `<...>` that ends just before offset $end opens with `template`.
sub templateHead {
    my ($code, $end) = @_;
    my $depth = 0;
    for (my $i = $end; $i >= 0; --$i) {
        my $c = substr($code, $i, 1);
        if ($c eq '>') {
            ++$depth;
        } elsif ($c eq '<' && --$depth == 0) {
            return substr($code, 0, $i) =~ /\btemplate\s*$/;
        } elsif ($c =~ /[;{}]/) {
            return 0;
        }
    }
    return 0;
}

# Where an `alignas(...)`, `__attribute__((...))` or `__declspec(...)` that
# ends the text starts, or -1 when the text ends otherwise.
sub attributeStart {
    my ($before) = @_;
    return -1 unless $before =~ /\)\s*$/;
    my $depth = 0;
    for (my $i = length($before) - 1; $i >= 0; --$i) {
        my $c = substr($before, $i, 1);
        if ($c eq ')') {
            ++$depth;
        } elsif ($c eq '(' && --$depth == 0) {
            return substr($before, 0, $i) =~ /\b(?:alignas|__attribute__|__declspec)\s*$/ ? $-[0] : -1;
        }
    }
    return -1;
}

sub leads {
    my ($code, $at) = @_;
    my $from = $at > $reach ? $at - $reach : 0;
    my $before = substr($code, $from, $at - $from);
    # An attribute or an all-caps macro (an export word such as `API`) stands
    # aside: what comes before it decides.
    while (1) {
        next if $before =~ s/\b[A-Z][A-Z0-9_]+\s*$//;
        my $attribute = attributeStart($before);
        last if $attribute < 0;
        $before = substr($before, 0, $attribute);
    }
    return 1 unless $before =~ /(\S)(\s*)$/;
    my ($c, $space) = ($1, $2);
    return $specifiers{$1} ? 1 : 0 if $before =~ /(\w+)\s*$/;
    return 0 if $c =~ /[*&)]/;
    return $space =~ /\n/ ? 1 : 0 if $c eq '}';
    return 1 if $c eq '>' && $before =~ /->\s*$/;
    return templateHead($before, length($before) - length($space) - 1) ? 1 : 0 if $c eq '>';
    return 1;
}

for my $file (@ARGV) {
    open(my $in, '<', $file) or die "$file: $!";
    my $text = do { local $/; <$in> };
    close $in;
    my $code = blanked($text);
    my @lines = split /\n/, $text, -1;
    while ($code =~ /\bconst\b/g) {
        my $at = $-[0];
        next unless leads($code, $at);
        my $line = 1 + (substr($code, 0, $at) =~ tr/\n//);
        (my $shown = $lines[$line - 1]) =~ s/^\s+//;
        print "$file:$line: const before its type (write T const): $shown\n";
        $found = 1;
    }
}
exit $found;
PERL
)

status=0
git ls-files --cached --others --exclude-standard -z '*.h' '*.hpp' '*.c' '*.cpp' '*.inc' '*.inl' \
    | xargs -0 -r perl -I "$tools" -e "$finder" -- || status=$?
if [ "$status" -ne 0 ]; then
    exit 1
fi
echo "east_const: every const follows what it qualifies"
