#!/bin/sh
# Fails when a source under src/ includes a header of a library it must not depend on. The
# libraries form a tree: platform < resources < track < sim; render on sim; race on sim; robots
# on race; net on race; editor on render and race; shell on all. The display halves of platform
# and resources (the SDL window and GL code) are reached only from render, editor and shell.
# Usage: check_includes.sh [SOURCE_ROOT]
root=${1:-$(dirname "$0")/..}
cd "$root/src" || exit 2

# The folders each library may include from, itself first.
allowed() {
    case $1 in
    platform) echo "platform" ;;
    resources) echo "resources platform" ;;
    track) echo "track resources platform" ;;
    sim) echo "sim track resources platform" ;;
    render) echo "render sim track resources platform" ;;
    race) echo "race sim track resources platform" ;;
    robots) echo "robots race sim track resources platform" ;;
    net) echo "net race sim track resources platform" ;;
    editor) echo "editor render race sim track resources platform" ;;
    shell | main) echo "shell editor net robots render race sim track resources platform" ;;
    render_core) echo "render resources platform" ;;
    *) echo "" ;;
    esac
}
# Whether a library may use the display halves (window, GL).
has_display() {
    case $1 in render | editor | shell | main) return 0 ;; *) return 1 ;; esac
}
# Sources of the display halves (they may include display headers of their own library).
display_source() {
    case $1 in
    platform/window.* | platform/devices.* | platform/display_modes.* | platform/message_box.* | platform/scancodes.* | platform/sound_sdl.*) return 0 ;;
    resources/*_gl.* | resources/gl_*.*) return 0 ;;
    *) return 1 ;;
    esac
}
# Sources of a library's core part (rm_<name>_core), which links none of the libraries below
# the library itself, and the headers they may include from their own folder.
core_source() {
    case $1 in render/engine_synth.*) return 0 ;; *) return 1 ;; esac
}
core_header() {
    case $1 in render/engine_synth.h) return 0 ;; *) return 1 ;; esac
}
# Headers that belong to a display half.
display_header() {
    case $1 in
    platform/window.h | platform/scancodes.h | platform/sound_sdl.h | resources/gl_caps.h) return 0 ;;
    *) return 1 ;;
    esac
}

status=0
for file in $(find . -name '*.cpp' -o -name '*.h' | sed 's|^\./||' | sort); do
    case $file in
    */*) lib=${file%%/*} ;;
    *) lib=main ;;
    esac
    core_source "$file" && lib=${lib}_core
    ok=$(allowed "$lib")
    if [ -z "$ok" ]; then
        echo "$file: not in a known library folder"
        status=1
        continue
    fi
    for header in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file"); do
        case $header in
        */*) dep=${header%%/*} ;;
        *) continue ;;  # a header beside the source
        esac
        case " $ok " in
        *" $dep "*) ;;
        *)
            echo "$file: includes $header, but $lib does not depend on $dep"
            status=1
            continue
            ;;
        esac
        if [ "$lib" = render_core ] && [ "$dep" = render ] && ! core_header "$header"; then
            echo "$file: includes $header, but the core of render stands apart from the rest of it"
            status=1
        fi
        if display_header "$header" && ! has_display "$lib" && ! display_source "$file"; then
            echo "$file: includes $header, a display header, but $lib runs without a window"
            status=1
        fi
    done
done
[ $status -eq 0 ] && echo "Includes follow the library tree."
exit $status
