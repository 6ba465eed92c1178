#!/usr/bin/env bash
# Checks the tree's layering from its #include lines:
#   - product code (anything outside tests/, fuzz/ and bench/) never includes a tests/ path;
#   - a layer's product code includes no header of a layer above it:
#     runtime < platform < disk < copyengine < gfxserver < gui < app (logwriter/, a
#     program of its own, stands with app);
#   - inside gui, a library includes none above it: gui/base < gui/widgets <
#     gui/compound and gui/theme (the widget theme plug-in);
#   - inside app, every file sits in a room: model < dialogs < wizard < controller, and
#     the wizard and the dialogs reach the controller only through its face headers;
#   - every product library is declared through cmake/KorvaneKinds.cmake's functions.
# Prints each offending line and exits 1 when there is one.
set -euo pipefail
root=$(cd "${1:-$(dirname "${BASH_SOURCE[0]}")/..}" && pwd)
cd "$root"

layers=(runtime platform disk copyengine gfxserver gui app)
rank_of() {
    local i
    [ "$1" = logwriter ] && set -- app
    for i in "${!layers[@]}"; do
        [ "${layers[$i]}" = "$1" ] && { echo "$i"; return; }
    done
    echo -1
}

# Rank of a gui library by the path's folder; -1 outside them.
gui_rank_of() {
    case "$1" in
    gui/base/*) echo 0 ;;
    gui/widgets/*) echo 1 ;;
    gui/compound/* | gui/theme/*) echo 2 ;;
    *) echo -1 ;;
    esac
}

status=0
while IFS= read -r file; do
    case "/$file" in */tests/* | */fuzz/* | /bench/*) continue ;; esac
    own=$(rank_of "${file%%/*}")
    while IFS= read -r line; do
        header=${line#*\"}
        header=${header%%\"*}
        if [[ "/$header" == */tests/* ]]; then
            echo "$file: includes test code: $header"
            status=1
            continue
        fi
        [ "$own" -ge 0 ] || continue
        theirs=$(rank_of "${header%%/*}")
        if [ "$theirs" -gt "$own" ]; then
            echo "$file: ${file%%/*} includes the higher layer ${header%%/*}: $header"
            status=1
            continue
        fi
        own_gui=$(gui_rank_of "$file")
        theirs_gui=$(gui_rank_of "$header")
        if [ "$own_gui" -ge 0 ] && [ "$theirs_gui" -gt "$own_gui" ]; then
            echo "$file: a gui library includes one above it: $header"
            status=1
        fi
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(git ls-files --cached --others --exclude-standard '*.h' '*.hpp' '*.cpp' '*.c')
while IFS= read -r list; do
    case "/$list" in */tests/* | */fuzz/*) continue ;; esac
    while IFS= read -r line; do
        echo "$list: a library declared past cmake/KorvaneKinds.cmake: $line"
        status=1
    done < <(grep -nE '^[[:space:]]*add_library\(' "$list" || true)
done < <(git ls-files --cached --others --exclude-standard '*CMakeLists.txt')
# Inside app, every product file sits in a room, and the rooms rank model < dialogs <
# wizard < controller; the wizard and the dialogs reach the controller only through
# its face headers.
app_faces=" CopyControl.h WizardControl.h ProgressTick.h ScanResume.h MbrControl.h MessageAnswerControl.h FormatRequestControl.h "
app_room_rank() {
    case "$1" in
    app/model/*) echo 0 ;;
    app/dialogs/*) echo 1 ;;
    app/wizard/*) echo 2 ;;
    app/controller/*) echo 3 ;;
    *) echo -1 ;;
    esac
}
while IFS= read -r file; do
    case "$file" in app/tests/* | app/languages/*) continue ;; esac
    if [ "$(app_room_rank "$file")" -lt 0 ]; then
        echo "$file: an app file outside the rooms model/, dialogs/, wizard/, controller/"
        status=1
    fi
done < <(git ls-files --cached --others --exclude-standard 'app/*.h' 'app/*.cpp')
while IFS= read -r line; do
    file=${line%%:*}
    header=${line#*\"}
    header=${header%%\"*}
    case "$file" in app/tests/*) continue ;; esac
    own=$(app_room_rank "$file")
    theirs=$(app_room_rank "$header")
    [ "$own" -ge 0 ] && [ "$theirs" -gt "$own" ] || continue
    if [ "$theirs" -eq 3 ] && [[ "$app_faces" == *" ${header##*/} "* ]]; then
        continue
    fi
    echo "$file: an app room includes one above it: $header"
    status=1
done < <(git grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"app/' -- 'app/*.h' 'app/*.cpp' || true)
[ $status -eq 0 ] && echo "layers: every include points down, every library is declared through KorvaneKinds"
exit $status
