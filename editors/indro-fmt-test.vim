" The vim integration in a real vim, headless:
"   INDRO_FMT=build/indro-fmt vim -es -u NONE -N -i NONE -S editors/indro-fmt-test.vim
" Each test starts from a fresh buffer; the failures are written to standard error and
" vim exits with 1.
let g:indro_fmt_command = $INDRO_FMT
" The tests of the integration's mechanics (ranges, cursor, marks, undo) are written in
" the stable layout, which splits lines.
let g:indro_fmt_options = ['--layout=stable']
execute 'source ' . fnameescape(expand('<sfile>:p:h') . '/indro-fmt.vim')

" A function whose inner lines and the lines around them are not formatted.
let s:text = ['int f()', '{', '  keep();', 'if (a)', 'x = 1;', '  keep();', '}']
" Lines 4 and 5 at their depth; everything else as it was.
let s:inner = ['int f()', '{', '  keep();', '    if (a)', '        x = 1;', '  keep();', '}']

function! s:fresh(lines) abort
  enew!
  setlocal filetype=c
  call setline(1, a:lines)
  " A new undo block starts here.
  let &undolevels = &undolevels
  messages clear
endfunction

function! Test_range_gets_its_depth_and_the_rest_stays() abort
  call s:fresh(s:text)
  4,5IndroFmt
  call assert_equal(s:inner, getline(1, '$'))
endfunction

function! Test_marks_stay_on_their_text() abort
  " The layout splits the if line into three: the marks below it move with their lines,
  " and those on lines that are re-indented stay on them.
  call s:fresh(['int f()', '{', 'a;', 'b;', 'c;', 'if (x) { y; }', 'd;', 'e;', '}'])
  call cursor(4, 1)
  mark b
  call cursor(7, 1)
  mark d
  call cursor(8, 1)
  mark e
  IndroFmt
  call assert_equal(['int f()', '{', '    a;', '    b;', '    c;', '    if (x) {', '        y;', '    }', '    d;',
        \ '    e;', '}'], getline(1, '$'))
  call assert_equal(['    b;', '    d;', '    e;'], [getline("'b"), getline("'d"), getline("'e")])
  " A comment line that the layout gives a margin star keeps its mark, as does the line
  " after it.
  call s:fresh(['int f()', '{', '/* one', 'two */', 'd;', '}'])
  call cursor(4, 1)
  mark t
  call cursor(5, 1)
  mark d
  IndroFmt
  call assert_equal(['int f()', '{', '    /* one', '     * two */', '    d;', '}'], getline(1, '$'))
  call assert_equal(['     * two */', '    d;'], [getline("'t"), getline("'d")])
endfunction

function! Test_options_for_one_buffer() abort
  call s:fresh(s:text)
  let b:indro_fmt_options = ['--layout=stable', '-i', '2']
  4,5IndroFmt
  call assert_equal(s:text[0:2] + ['  if (a)', '    x = 1;'] + s:text[5:], getline(1, '$'))
endfunction

function! Test_cursor_stays_on_its_text() abort
  call s:fresh(s:text)
  call cursor(5, 3)
  4,5IndroFmt
  call assert_equal([5, 11], [line('.'), col('.')], 'on the "=" of the re-indented line')
  call s:fresh(['int f()', '{', 'if (a) { x = 1; }', '  keep();', '}'])
  call cursor(4, 3)
  3IndroFmt
  call assert_equal(['int f()', '{', '    if (a) {', '        x = 1;', '    }', '  keep();', '}'],
        \ map(getline(1, '$'), 'substitute(v:val, " *$", "", "")'))
  call assert_equal([6, 3], [line('.'), col('.')], 'below a split line, moved with its text')
endfunction

function! Test_operator_with_a_motion_and_the_equal_keys() abort
  call s:fresh(s:text)
  call cursor(5, 1)
  normal =k
  call assert_equal(s:inner, getline(1, '$'), '=k')
  call assert_equal([5, 9], [line('.'), col('.')], 'the cursor stays where =k started')
  call s:fresh(s:text)
  call cursor(5, 1)
  normal ==
  call assert_equal(s:text[0:3] + ['        x = 1;'] + s:text[5:], getline(1, '$'), '==')
  call s:fresh(s:text)
  call cursor(4, 1)
  execute "normal Vj="
  call assert_equal(s:inner, getline(1, '$'), 'visual =')
  call s:fresh(s:text)
  call cursor(4, 1)
  execute "normal \<Plug>(indro-fmt)j"
  call assert_equal(s:inner, getline(1, '$'), '<Plug>(indro-fmt)j')
endfunction

function! Test_equal_keys_can_be_left_to_vim() abort
  let g:indro_fmt_equal = 0
  call s:fresh(s:text)
  let g:indro_fmt_equal = 1
  call assert_equal('', maparg('=', 'n'))
  call s:fresh(s:text)
  call assert_match('indro-fmt', maparg('=', 'n'))
endfunction

function! Test_whole_buffer_and_one_undo() abort
  call s:fresh(s:text)
  IndroFmt
  call assert_equal(['int f()', '{', '    keep();', '    if (a)', '        x = 1;', '    keep();', '}'],
        \ getline(1, '$'))
  normal u
  call assert_equal(s:text, getline(1, '$'), 'one undo gives the old text back')
endfunction

function! Test_failure_leaves_the_buffer_and_shows_why() abort
  call s:fresh(s:text)
  let g:indro_fmt_options = ['--bogus']
  4,5IndroFmt
  let g:indro_fmt_options = ['--layout=stable']
  call assert_equal(s:text, getline(1, '$'))
  call assert_match("unrecognized option '--bogus'", execute('messages'))
  call s:fresh(s:text)
  let g:indro_fmt_command = 'false'
  IndroFmt
  let g:indro_fmt_command = $INDRO_FMT
  call assert_equal(s:text, getline(1, '$'))
  call assert_match('indro-fmt failed (exit status 1)', execute('messages'))
endfunction

function! Test_format_on_save() abort
  let l:file = tempname() . '.c'
  call s:fresh(s:text)
  execute 'write ' . fnameescape(l:file)
  call assert_equal(s:text, readfile(l:file), 'off by default')
  let g:indro_fmt_on_save = 1
  execute 'edit! ' . fnameescape(l:file)
  setlocal filetype=c
  write
  let g:indro_fmt_on_save = 0
  call assert_equal(['int f()', '{', '    keep();', '    if (a)', '        x = 1;', '    keep();', '}'],
        \ readfile(l:file))
  call delete(l:file)
endfunction

let v:errors = []
for s:name in map(split(execute('function /^Test_'), "\n"), 'matchstr(v:val, "Test_\\w*")')
  try
    execute 'call ' . s:name . '()'
  catch
    call add(v:errors, s:name . ': ' . v:exception . ' at ' . v:throwpoint)
  endtry
endfor
if empty(v:errors)
  qall!
endif
call writefile(v:errors, '/dev/stderr')
cquit 1
