#!/bin/bash
# INI files as git config writes them and as the system's programs read them
# ("autostart.ini", "display.ini"), raw or in the input form of the String and
# message fuzz targets:
#   texts.sh DIRECTORY ini       the files
#   texts.sh DIRECTORY wire      a piece size byte, then the text as a String (u32
#                                length and bytes)
#   texts.sh DIRECTORY message   words, Strings and runs of bytes behind the tags
#                                the message target reads
source "$(dirname "$0")/lib.sh"
frame=$1
mkdir -p "$work/texts"

printf '[osexec.srv]\r\nstart=no\r\n\r\n[gfx.srv]\r\npriority=0x20\r\ndelay=5\r\narg1=planar16.drv\r\nARG2 = "two words"\r\n' \
    >"$work/texts/autostart.ini"
printf '[service]\nname=/display\n[default]\ndriver=planar16.drv\nmode=640x480\n# comment\n[monitor]\nwidth=1024\n' \
    >"$work/texts/display.ini"
printf '[.ShellClassInfo]\r\nIconResource=korvane.ico,0\r\n' >"$work/texts/desktop.ini"
if command -v git >/dev/null 2>&1; then
    config="$work/texts/git.ini"
    git config -f "$config" autostart.start no
    git config -f "$config" autostart.priority 16
    git config -f "$config" "window.theme" "classic theme.thm"
    git config -f "$config" "display.mode" 800x600
    git config -f "$config" --add "display.mode" 1024x768
fi

for text in "$work"/texts/*; do
    name=$(basename "$text")
    case $frame in
    ini) cp "$text" "$seeds/$name" ;;
    wire) { u8 $(($(stat -c %s "$text") % 64)); le32 "$(stat -c %s "$text")"; cat "$text"; } >"$seeds/$name" ;;
    message)
        size=$(stat -c %s "$text")
        { le32 1; le32 "$size"; cat "$text"; le32 0; printf 'word'; le32 $((size << 2 | 2)); cat "$text"; } >"$seeds/$name"
        ;;
    esac
done
