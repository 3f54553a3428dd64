" Run by install_test.sh on syntax_sample.krv: the file type is detected from the name, the
" syntax file loads, and these places get these groups (line, column, group).
let s:expected = [
      \ [1, 1, 'krvComment'], [1, 3, 'krvTodo'],
      \ [2, 1, 'krvInstruction'], [2, 7, 'krvNumber'],
      \ [3, 1, 'krvInstruction'], [3, 8, 'krvCharacter'],
      \ [4, 8, 'krvCharacter'],
      \ [5, 7, 'krvNumber'], [5, 10, 'krvNumber'], [5, 12, 'krvComment'],
      \ [6, 1, 'krvUnknown'], [6, 6, 'krvNumber'],
      \ [7, 7, 'krvNumber'], [7, 10, 'krvNumber'],
      \ [8, 7, 'krvNumber'], [8, 12, 'krvNumber'],
      \ [9, 7, 'krvNumber'],
      \ [10, 7, 'krvNumber'],
      \ [11, 8, 'krvNumber'],
      \ [12, 8, ''],
      \ [13, 3, 'krvFlow'], [13, 9, 'krvLabelId'],
      \ [14, 1, 'krvFlow'], [14, 5, 'krvNumber'], [14, 9, 'krvLabelId'],
      \ [15, 1, 'krvFlow'], [15, 5, 'krvNumber'],
      \ [16, 9, 'krvNumber'], [16, 10, 'krvComment'],
      \ [17, 9, 'krvCharacter'], [17, 10, 'krvComment'], [17, 20, 'krvComment'],
      \ [18, 8, 'krvNumber'],
      \ [19, 1, 'krvInstruction'], [19, 6, 'krvNumber'],
      \ ]

call assert_equal('', v:errmsg, 'an error while loading')
call assert_equal('krv', &filetype, 'file type')
call assert_equal('krv', get(b:, 'current_syntax', ''), 'syntax')
call assert_equal("'\\ %s", escape(&commentstring, ' '), 'commentstring')
for [s:line, s:column, s:group] in s:expected
  call assert_equal(s:group, synIDattr(synID(s:line, s:column, 1), 'name'),
        \ 'line ' . s:line . ', column ' . s:column . ': ' . getline(s:line))
endfor

if !empty(v:errors)
  call writefile(v:errors, $KRV_VIM_ERRORS)
  cquit
endif
quitall!
