" Vim compiler file for korvane2 programs.
" :compiler korvane2, then :make checks the file being edited with korvane2-debug --check and
" fills the quickfix list with its errors and warnings (FILE:LINE:COLUMN: error: MESSAGE).
if exists("current_compiler")
  finish
endif
let current_compiler = "korvane2"

if exists(":CompilerSet") != 2
  command -nargs=* CompilerSet setlocal <args>
endif

let s:cpo_save = &cpo
set cpo&vim

CompilerSet makeprg=korvane2-debug\ --check\ %:S
CompilerSet errorformat=%f:%l:%c:\ %trror:\ %m,
                       \%f:%l:%c:\ %tarning:\ %m,
                       \%f:\ %trror:\ %m,
                       \%-G%.%#

let &cpo = s:cpo_save
unlet s:cpo_save
