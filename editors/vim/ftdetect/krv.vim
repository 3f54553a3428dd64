" korvane2 programs
autocmd BufRead,BufNewFile *.krv setfiletype krv
