" indro-fmt for vim: re-indents the buffer, a range or the lines of a motion with the
" whole buffer as context (indro-fmt --lines), changes only the lines that differ and
" keeps the cursor on its text. When indro-fmt fails the buffer stays as it was and
" its message is shown.
"
"   :[range]IndroFmt        the range (default: the whole buffer)
"   <Plug>(indro-fmt)       an operator for a motion, and for a visual selection
"   g:indro_fmt_equal       1 (default): = == and visual = in C, C++ and Java buffers
"                           go through indro-fmt; 0 leaves them alone
"   g:indro_fmt_on_save     1: the whole buffer before each write (default 0)
"   g:indro_fmt_command     the program (default 'indro-fmt')
"   g:indro_fmt_options     its options as a List, e.g. ['-i', '2'] (b: wins over g:)
if exists('g:loaded_indro_fmt')
  finish
endif
let g:loaded_indro_fmt = 1

" The number of leading blanks and tabs of a line, in bytes.
function! s:lead(line) abort
  return len(matchstr(a:line, '^[ \t]*'))
endfunction

" Formats lines first..last of the buffer (all of it when whole is 1); returns 1 when
" it went well.
function! s:format(first, last, whole) abort
  let l:old = getline(1, '$')
  let l:cmd = [get(g:, 'indro_fmt_command', 'indro-fmt')]
  let l:cmd += get(b:, 'indro_fmt_options', get(g:, 'indro_fmt_options', []))
  if !a:whole
    call add(l:cmd, '--lines=' . a:first . ':' . a:last)
  endif
  let l:errfile = tempname()
  let l:new = systemlist(join(map(copy(l:cmd), 'shellescape(v:val)')) . ' 2>' . shellescape(l:errfile),
        \ l:old + [''])
  let l:failed = v:shell_error
  let l:err = filereadable(l:errfile) ? readfile(l:errfile) : []
  call delete(l:errfile)
  if l:failed
    echohl ErrorMsg
    for l:line in (empty(l:err) ? ['indro-fmt failed (exit status ' . l:failed . ')'] : l:err)
      echomsg l:line
    endfor
    echohl None
    return 0
  endif
  " Only the lines between the common head and the common tail are changed.
  let l:n = len(l:old)
  let l:m = len(l:new)
  let l:p = 0
  while l:p < l:n && l:p < l:m && l:old[l:p] ==# l:new[l:p]
    let l:p += 1
  endwhile
  let l:s = 0
  while l:s < l:n - l:p && l:s < l:m - l:p && l:old[l:n - 1 - l:s] ==# l:new[l:m - 1 - l:s]
    let l:s += 1
  endwhile
  if l:p == l:n && l:p == l:m
    return 1
  endif
  let l:view = winsaveview()
  let l:both = min([l:n - l:s - l:p, l:m - l:s - l:p])
  if l:both > 0
    call setline(l:p + 1, l:new[l:p : l:p + l:both - 1])
  endif
  if l:n - l:s - l:p > l:both
    silent execute (l:p + l:both + 1) . ',' . (l:n - l:s) . 'delete _'
  elseif l:m - l:s - l:p > l:both
    call append(l:p + l:both, l:new[l:p + l:both : l:m - l:s - 1])
  endif
  " The cursor stays on its text: below the change it moves with the lines; on a
  " line that was re-indented it moves with the indentation.
  let l:row = l:view.lnum - 1
  if l:row >= l:n - l:s
    let l:view.lnum += l:m - l:n
  elseif l:row >= l:p && l:n == l:m
    let l:was = s:lead(l:old[l:row])
    let l:now = s:lead(l:new[l:row])
    let l:view.col = l:view.col >= l:was ? l:view.col - l:was + l:now : min([l:view.col, l:now])
    let l:view.curswant = l:view.col
  endif
  call winrestview(l:view)
  return 1
endfunction

" The operator function; global, since 'operatorfunc' takes no script-local name in
" every vim.
function! IndroFmtOperator(type) abort
  if exists('s:view')
    call winrestview(s:view)
    unlet s:view
  endif
  call s:format(line("'["), line("']"), 0)
endfunction

" Starts the operator; the cursor is kept from before the motion moves it.
function! s:operator_start() abort
  let s:view = winsaveview()
  set operatorfunc=IndroFmtOperator
  return 'g@'
endfunction

" Decision: = is taken over by default in C, C++ and Java buffers: through 'equalprg'
" the program would see the lines without the text around them and indent them wrongly.
function! s:setup_buffer() abort
  if get(g:, 'indro_fmt_equal', 1)
    nmap <buffer> = <Plug>(indro-fmt)
    nmap <buffer> == <Plug>(indro-fmt)_
    xmap <buffer> = <Plug>(indro-fmt)
  endif
  augroup indro_fmt_buffer
    autocmd! * <buffer>
    autocmd BufWritePre <buffer> if get(g:, 'indro_fmt_on_save', 0) | call s:format(1, line('$'), 1) | endif
  augroup END
endfunction

command! -range=% -bar IndroFmt call s:format(<line1>, <line2>, <line1> == 1 && <line2> == line('$'))
nnoremap <expr> <silent> <Plug>(indro-fmt) <SID>operator_start()
xnoremap <silent> <Plug>(indro-fmt) :<C-U>call <SID>format(line("'<"), line("'>"), 0)<CR>

augroup indro_fmt
  autocmd!
  autocmd FileType c,cpp,java call s:setup_buffer()
augroup END
