#!/usr/bin/env bash
# Fails on a `const` written before what it qualifies (`const T name`,
# `const T& x`, `const struct {...} rows[]`): the tree writes `T const`.
# Comments, strings and character literals are not read; `constexpr`,
# `consteval`, `constinit`, `const_cast` and a member function's trailing
# `const` are other words. Prints each such line and exits 1 when there is one.
set -euo pipefail
root=$(cd "${1:-$(dirname "${BASH_SOURCE[0]}")/..}" && pwd)
cd "$root"

# A `const` leads its type when what stands before it is the start of a
# declaration: a bracket, a comma, a semicolon, an `=`, a block's end on an
# earlier line, a template's head or a specifier such as `static`.
# After a name, `*`, `&`, `)`, a template's arguments or a struct's body on
# the same line it follows what it qualifies.
finder=$(
    cat <<'PERL'
my %specifiers = map { $_ => 1 }
    qw(static inline extern typedef mutable friend volatile constexpr virtual thread_local register return new case operator);
my $found = 0;
my $reach = 400; # how far back a declaration's start is looked for

# The text with comments, strings and character literals blanked, lines kept.
sub blanked {
    my ($text) = @_;
    my $out = $text;
    while ($text =~ m{(//[^\n]*|/\*.*?\*/|\bR"([^()\\\s]{0,16})\(.*?\)\2"|"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*')}gs) {
        my ($at, $length) = ($-[0], $+[0] - $-[0]);
        (my $blank = substr($text, $at, $length)) =~ s/[^\n]/ /g;
        substr($out, $at, $length) = $blank;
    }
    return $out;
}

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

sub leads {
    my ($code, $at) = @_;
    my $from = $at > $reach ? $at - $reach : 0;
    my $before = substr($code, $from, $at - $from);
    return 1 unless $before =~ /(\S)(\s*)$/;
    my ($c, $space) = ($1, $2);
    return $specifiers{$1} ? 1 : 0 if $before =~ /(\w+)\s*$/;
    return 0 if $c =~ /[*&)]/;
    return $space =~ /\n/ ? 1 : 0 if $c eq '}';
    return 0 if $c eq '>' && $before =~ /->\s*$/;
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
git ls-files --cached --others --exclude-standard -z '*.h' '*.hpp' '*.c' '*.cpp' '*.inc' \
    | xargs -0 -r perl -e "$finder" -- || status=$?
if [ "$status" -ne 0 ]; then
    exit 1
fi
echo "east_const: every const follows what it qualifies"
