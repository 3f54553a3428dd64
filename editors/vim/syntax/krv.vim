" Vim syntax file
" Language:	korvane2 assembly (.krv)
"
" One instruction a line: a mnemonic (any case), then operands separated by blanks or TABs.
" An apostrophe starts a comment anywhere, even between double quotes. Numbers are highlighted
" in every form that the loader reads: 42, -7, 2.5, 1e3, 1D3, 0x1F, 0x1.8p3, &H1F, &O17, &B101,
" &17, inf and nan.

if exists("b:current_syntax")
  finish
endif

let s:cpo_save = &cpo
set cpo&vim

syn case match

" Numbers, as whole operands. (Each item below wins over the ones above it where both
" start at the same place: the first word is a mnemonic or an error, never a number.)
syn match krvNumber /[ \t]\@<=[-+]\=\%(\d\+\.\=\d*\|\.\d\+\)\%([eEdD][-+]\=\d\+\)\=\ze\%([ \t']\|$\)/
syn match krvNumber /[ \t]\@<=[-+]\=0[xX]\%(\x\+\.\=\x*\|\.\x\+\)\%([pP][-+]\=\d\+\)\=\ze\%([ \t']\|$\)/
syn match krvNumber /[ \t]\@<=&\%([hH]\x*\|[oO]\o*\|[bB][01]*\|\o\+\)\ze\%([ \t']\|$\)/
syn match krvNumber /\c[ \t]\@<=[-+]\=\%(inf\%(inity\)\=\|nan\)\ze\%([ \t']\|$\)/

" An operand is a run of bytes other than blank, TAB and the apostrophe that starts a comment.
" The first word of a line that is no mnemonic is refused by the loader.
syn match krvUnknown /^[ \t]*\zs[^ \t']\+/
syn match krvInstruction /\c^[ \t]*\zs\%(SET\|SETC\|READ\|READC\|WRITE\|WRITELN\|WRITEASC\|MOVE\|STORE\|LOAD\|ADD\|SUB\|DIV\|MUL\|MOD\|INC\|DEC\|CMP\|PAUSE\|DUMP\|MMAX\|SCR\|LOC\|CLS\|CLR\|CLRM\|RAND\|IKEY\|GKEY\)\ze\%([ \t']\|$\)/
syn match krvFlow /\c^[ \t]*\zs\%(LABEL\|BRA\|BRN\|BRZ\|BRR\|LBR\|HALT\)\ze\%([ \t']\|$\)/

" Label ids: the operand of LABEL, BRA, BRN and BRZ, the third operand of LBR.
syn match krvLabelId /\c\%(^[ \t]*\%(LABEL\|BRA\|BRN\|BRZ\)[ \t]\+\)\@<=[^ \t']\+/
syn match krvLabelId /\c\%(^[ \t]*LBR\%([ \t]\+[^ \t']\+\)\{2}[ \t]\+\)\@<=[^ \t']\+/

" Characters: the second operand of SETC, and any operand in double quotes (the loader deletes
" the quotes; they do not group words, and an apostrophe between them still starts a comment).
syn match krvCharacter /\c\%(^[ \t]*SETC[ \t]\+[^ \t']\+[ \t]\+\)\@<=[^ \t']\+/
syn match krvCharacter /"[^"' \t]*"\=/

syn keyword krvTodo contained TODO FIXME XXX NOTE
syn match krvComment /'.*$/ contains=krvTodo,@Spell

hi def link krvUnknown Error
hi def link krvInstruction Statement
hi def link krvFlow Conditional
hi def link krvNumber Number
hi def link krvLabelId Label
hi def link krvCharacter Character
hi def link krvComment Comment
hi def link krvTodo Todo

let b:current_syntax = "krv"

let &cpo = s:cpo_save
unlet s:cpo_save
