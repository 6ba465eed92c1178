#!/usr/bin/env bash
# Fails when one constant (the same name with the same value) is defined in two
# product .cpp files: such a number wants one home, a header.
# Product code is anything outside tests/, fuzz/ and bench/. Prints each
# repeated definition with its files and exits 1 when there is one.
set -euo pipefail
tools=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "${1:-$(dirname "${BASH_SOURCE[0]}")/..}" && pwd)
cd "$root"

# Prints a line "file<TAB>name<TAB>definition" for every name declared with
# const or constexpr in its type, either side of it: a value, a table, a
# pointer or a reference, defined or declared extern, each declarator of a
# declaration, its name on the type's line or the next, in a `for` or `if`
# initialiser too. The definition is empty unless the name is a constexpr
# with a value: then it is the declaration of that name alone on one line
# (`constexpr uint32_t name = 1;`). Enumerators and parameters are not read.
declarations=$(
    cat <<'PERL'
use strict;
use warnings;
use CodeText qw(blanked commentsBlanked);

my $bounds = qr/(?:\s*\[(?:[^][]|\[[^]]*\])*\])*/;
my $declaration = qr~
    (?<start> ^[ \t]*+ (?:\}[ \t]*)? | \b(?:for|if(?:\s+constexpr)?|switch|while)\s*\(\s* )
    (?: template\s*(?&angle)\s* )?
    (?<specifiers> (?:(?:static|inline|extern|thread_local|constexpr|constinit)\s+)* )
    (?= [^=;{}()\n]* \bconst(?:expr)?\b )
    (?<type> (?: (?: [\w:]++ (?:\s*(?<angle> <(?:[^<>;={}]++|(?&angle))*> ))? | [*&]++ ) \s* )+? )
    (?: \[(?<binding>\s*[A-Za-z_]\w*(?:\s*,\s*[A-Za-z_]\w*)*\s*)\]
      | (?<!\bstruct\s)(?<!\bclass\s)(?<!\bunion\s)(?<!\benum\s)
        \b(?!(?:const|constexpr|volatile)\b)(?<name>\w+) (?<bounds>$bounds) )
    (?=\s*(?:[={;(,]|:(?!:)))
~mx;

# The definition of a name alone: "constexpr TYPE NAME = VALUE;" with the
# source's own text, comments and blanks squeezed out; empty unless it is a constexpr with a value.
sub definition {
    my ($isConstexpr, $type, $declarator) = @_;
    return '' unless $isConstexpr && $declarator =~ /^\w+$bounds\s*[={]/;
    (my $text = "constexpr $type $declarator;") =~ s/\s+/ /g;
    return $text;
}

# Whether the code before offset $at ends, blanks aside, in one of the characters given.
sub endsIn {
    my ($code, $at, $characters) = @_;
    --$at while $at > 0 && substr($code, $at - 1, 1) =~ /\s/;
    return $at > 0 && index($characters, substr($code, $at - 1, 1)) >= 0;
}

for my $file (@ARGV) {
    open(my $in, '<', $file) or die "$file: $!";
    my $text = do { local $/; <$in> };
    close $in;
    my $source = commentsBlanked($text);
    (my $code = blanked($text)) =~ s/^([ \t]*#(?:[^\n]*\\\n)*[^\n]*)/' ' x length($1)/mge;
    while ($code =~ /$declaration/g) {
        my ($start, $specifiers, $type, $name, $bounds, $binding, $end) =
            ($+{start}, $+{specifiers}, $+{type}, $+{name}, $+{bounds}, $+{binding}, $+[0]);
        # A line that continues a bracket or a list is a parameter or an argument.
        next if $start !~ /\(/ && endsIn($code, $-[0], '(,');
        if (defined $binding) {
            print "$file\t$_\t\n" for $binding =~ /\w+/g;
            next;
        }
        my $isConstexpr = "$specifiers $type" =~ /\bconstexpr\b/;
        (my $shared = $type) =~ s/\b(?:static|inline|extern|thread_local|constexpr|constinit)\b//g;
        $shared =~ s/^\s+|\s+$//g;
        # The declaration's declarators, each [name, its start, its end, what
        # it adds to the type]: up to the declaration's end at its top-level commas.
        my @declarators = ([$name, $end - length($bounds) - length($name), undef, '']);
        my $scan = substr($code, $end, 200) !~ /^\s*[(:]/;
        my $depth = 0;
        for (my $i = $end; $scan && $i < length($code); ++$i) {
            my $c = substr($code, $i, 1);
            if ($c =~ /[([{]/) {
                ++$depth;
            } elsif ($c =~ /[)\]}]/) {
                last if --$depth < 0;
            } elsif ($depth == 0 && ($c eq ';' || $c eq ',')) {
                $declarators[-1][2] = $i;
                last if $c eq ';';
                pos($code) = $i + 1;
                push @declarators, [$2, $-[2], undef, $1]
                    if $code =~ /\G\s*((?:[*&]|\bconst\b|\s)*)(\w+)$bounds(?=\s*[={;(,])/;
            }
        }
        for my $d (@declarators) {
            my ($dname, $from, $stop, $adds) = @$d;
            my $declarator = defined $stop ? substr($source, $from, $stop - $from) : '';
            print "$file\t$dname\t", definition($isConstexpr, "$shared $adds", $declarator), "\n";
        }
        pos($code) = $end;
    }
}
PERL
)
read_declarations() {
    xargs -0 -r perl -I "$tools" -e "$declarations" --
}

status=0
git ls-files -z -- '*.cpp' ':!*/tests/*' ':!*/fuzz/*' ':!bench/*' | read_declarations |
    awk -F '\t' '
    $3 != "" {
        def = $3; file = $1
        if (!((def, file) in seen)) { seen[def, file] = 1; count[def]++; files[def] = files[def] " " file }
    }
    END {
        status = 0
        for (def in count)
            if (count[def] > 1) { print "defined in " count[def] " files:" files[def] ": " def; status = 1 }
        if (!status) print "constants: no constant is defined in two product files"
        exit status
    }' || status=1

# Constants are camelCase: in the SCSI drivers and their chips' folders a
# PascalCase one fails. Enumerators are not constants here.
folders=(drivers/scsi platform/u160 platform/u320 platform/chip78xx)
pascal=$(git ls-files -z -- "${folders[@]/%//*.h}" "${folders[@]/%//*.cpp}" | read_declarations |
    awk -F '\t' '$2 ~ /^[A-Z]/ { print $2 }' | sort -u)
if [ -n "$pascal" ]; then
    printf '%s\n' "$pascal" | sed 's/$/: a PascalCase constant (constants are camelCase)/'
    status=1
else
    echo "constants: the SCSI folders name their constants in camelCase"
fi
exit $status
