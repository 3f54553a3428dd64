#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a user gets: the files (and no
# others), the installed program running an installed example, the manual page rendered by man
# without warnings, and Vim colouring a .krv file with the installed syntax without errors.
# Arguments: the cmake command, the build folder, the source folder.
set -euo pipefail
cmake=$1
build=$2
source=$3
here="$source/tests/install"

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

"$cmake" --install "$build" --prefix "$prefix" >/dev/null

# --- the files ---
expected=$(
  {
    echo bin/korvane2
    echo share/man/man1/korvane2.1
    echo share/doc/korvane2/README.md
    echo share/doc/korvane2/docs/language.md
    (cd "$source" && find examples -type f) | sed 's|^|share/doc/korvane2/|'
    (cd "$source/editors/vim" && find . -type f) | sed 's|^\./|share/vim/vimfiles/|'
  } | sort
)
installed=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
[ "$installed" = "$expected" ] ||
  fail "installed files differ from the expected ones:"$'\n'"$(diff <(echo "$expected") <(echo "$installed"))"
[ -x "$prefix/bin/korvane2" ] || fail "bin/korvane2 is not executable"

# --- the program runs an installed example ---
output=$(cd "$prefix/share/doc/korvane2/examples" && "$prefix/bin/korvane2" hello </dev/null | od -An -c | tr -s ' \n' ' ')
expected_output=$(printf 'Korvane2 Virtual Machine v.2.1.2\r\n\r\nHello, World!\r\n 1 2 3 4 5\r\n' | od -An -c | tr -s ' \n' ' ')
[ "$output" = "$expected_output" ] || fail "the installed korvane2 does not run the installed hello.krv: $output"

# --- the manual page ---
command -v man >/dev/null || fail "man is not installed (scripts/deps installs man-db)"
page=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/korvane2.1" 2>"$prefix/man-warnings")
[ ! -s "$prefix/man-warnings" ] || fail "man warns about the page:"$'\n'"$(cat "$prefix/man-warnings")"
for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" DIAGNOSTICS FILES EXAMPLES; do
  grep -q "^$section" <<<"$page" || fail "the rendered page has no $section section"
done
found=$(LC_ALL=C.UTF-8 man -M "$prefix/share/man" -w korvane2) || fail "man does not find korvane2 below the prefix"
[ "$found" = "$prefix/share/man/man1/korvane2.1" ] || fail "man finds $found"

# --- Vim ---
command -v vim >/dev/null || fail "vim is not installed (scripts/deps installs it)"
vimfiles="$prefix/share/vim/vimfiles"
run_vim() { # file, then commands
  local file=$1
  shift
  KRV_VIM_ERRORS="$prefix/vim-errors" vim -N -u NONE -i NONE -n -Es \
    --cmd "set runtimepath^=$vimfiles" --cmd 'filetype plugin on' --cmd 'syntax on' "$@" "$file"
}
cp "$here/syntax_sample.krv" "$prefix/sample.krv"
run_vim "$prefix/sample.krv" -c "source $here/syntax_check.vim" ||
  fail "Vim highlights sample.krv wrongly:"$'\n'"$(cat "$prefix/vim-errors" 2>/dev/null)"
for example in "$prefix"/share/doc/korvane2/examples/*.krv; do
  run_vim "$example" \
    -c 'if &filetype !=# "krv" || get(b:, "current_syntax", "") !=# "krv" || v:errmsg !=# "" | call writefile([&filetype, v:errmsg], $KRV_VIM_ERRORS) | cquit | endif' \
    -c 'quitall!' || fail "Vim does not load the syntax cleanly for $example:"$'\n'"$(cat "$prefix/vim-errors" 2>/dev/null)"
done

echo "installed and checked: $(wc -l <<<"$installed") files"
