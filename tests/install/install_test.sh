#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a user gets: the files (and no
# others), the installed programs running an installed example, the manual pages rendered by man
# without warnings, Vim colouring a .krv file with the installed syntax without errors, and
# Vim's :make filling the quickfix list through the installed compiler file.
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
    echo bin/korvane2-debug
    echo share/man/man1/korvane2.1
    echo share/man/man1/korvane2-debug.1
    echo share/doc/korvane2/README.md
    echo share/doc/korvane2/docs/language.md
    echo share/doc/korvane2/docs/debugging.md
    (cd "$source" && find examples -type f) | sed 's|^|share/doc/korvane2/|'
    (cd "$source/editors/vim" && find . -type f) | sed 's|^\./|share/vim/vimfiles/|'
  } | sort
)
installed=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
[ "$installed" = "$expected" ] ||
  fail "installed files differ from the expected ones:"$'\n'"$(diff <(echo "$expected") <(echo "$installed"))"
[ -x "$prefix/bin/korvane2" ] || fail "bin/korvane2 is not executable"
[ -x "$prefix/bin/korvane2-debug" ] || fail "bin/korvane2-debug is not executable"

# --- the program runs an installed example ---
output=$(cd "$prefix/share/doc/korvane2/examples" && "$prefix/bin/korvane2" hello </dev/null | od -An -c | tr -s ' \n' ' ')
expected_output=$(printf 'Korvane2 Virtual Machine v.2.1.2\r\n\r\nHello, World!\r\n 1 2 3 4 5\r\n' | od -An -c | tr -s ' \n' ' ')
[ "$output" = "$expected_output" ] || fail "the installed korvane2 does not run the installed hello.krv: $output"
output=$(cd "$prefix/share/doc/korvane2/examples" && "$prefix/bin/korvane2-debug" --run hello </dev/null | od -An -c | tr -s ' \n' ' ')
[ "$output" = "$expected_output" ] || fail "the installed korvane2-debug does not run the installed hello.krv: $output"

# --- the manual page ---
command -v man >/dev/null || fail "man is not installed (scripts/deps installs man-db)"
for name in korvane2 korvane2-debug; do
  page=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/$name.1" 2>"$prefix/man-warnings")
  [ ! -s "$prefix/man-warnings" ] || fail "man warns about the page of $name:"$'\n'"$(cat "$prefix/man-warnings")"
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" DIAGNOSTICS FILES EXAMPLES; do
    grep -q "^$section" <<<"$page" || fail "the rendered page of $name has no $section section"
  done
  found=$(LC_ALL=C.UTF-8 man -M "$prefix/share/man" -w "$name") || fail "man does not find $name below the prefix"
  [ "$found" = "$prefix/share/man/man1/$name.1" ] || fail "man finds $found"
done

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

# :compiler korvane2 and :make: the quickfix list holds the error and the warning of a program,
# each with its line, column and kind, from the installed korvane2-debug.
printf 'SET 1 x\nLABEL 1\nBRA 2\n' >"$prefix/broken.krv"
(cd "$prefix" && PATH="$prefix/bin:$PATH" run_vim broken.krv -c 'compiler korvane2' -c 'silent make' \
  -c 'call writefile(map(getqflist(), {_, e -> e.lnum .. ":" .. e.col .. ":" .. e.type .. ":" .. bufname(e.bufnr) .. ":" .. e.text}), $KRV_VIM_ERRORS)' \
  -c 'quitall!') || fail "Vim's :make with the korvane2 compiler failed"
quickfix=$(cat "$prefix/vim-errors")
expected_quickfix="1:7:w:broken.krv:'x' is not a number: it counts as 0
3:5:e:broken.krv:Unknown label reference in line 3: BRA 2."
[ "$quickfix" = "$expected_quickfix" ] ||
  fail "the quickfix list after :make differs:"$'\n'"$(diff <(echo "$expected_quickfix") <(echo "$quickfix"))"

echo "installed and checked: $(wc -l <<<"$installed") files"
