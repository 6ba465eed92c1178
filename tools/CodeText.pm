# What the tree's checks share when they read C++ text.
package CodeText;
use strict;
use warnings;
use Exporter 'import';
our @EXPORT_OK = qw(blanked commentsBlanked);

# The text with comments blanked, and strings and character literals too
# unless $keepLiterals is set; lines and offsets kept.
sub blanked {
    my ($text, $keepLiterals) = @_;
    my $out = $text;
    while ($text =~ m{(//[^\n]*|/\*.*?\*/|\bR"([^()\\\s]{0,16})\(.*?\)\2"|"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*')}gs) {
        my ($at, $length) = ($-[0], $+[0] - $-[0]);
        next if $keepLiterals && substr($text, $at, 1) !~ m{/};
        (my $blank = substr($text, $at, $length)) =~ s/[^\n]/ /g;
        substr($out, $at, $length) = $blank;
    }
    return $out;
}

# The text with its comments blanked only.
sub commentsBlanked {
    my ($text) = @_;
    return blanked($text, 1);
}

1;
