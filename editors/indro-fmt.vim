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

" A line without its blanks, tabs and carriage returns.
function! s:bare(line) abort
  return substitute(a:line, '[ \t\r]\+', '', 'g')
endfunction

" A line's bare text without a first star that the layout put there: the old text has
" no star where the line starts, at byte at.
function! s:starless(line, old, at) abort
  return a:line[0] ==# '*' && a:old[a:at] !=# '*' ? a:line[1:] : a:line
endfunction

" Pairs lines as indro-fmt --lines pairs them: from old[i] and new[k] on, up to where
" both end a line with the same text, blanks aside. Returns [i2, k2], the lines after
" the pair, or [] when they never come to agree.
function! s:group(old, i, new, k) abort
  let l:sa = s:bare(a:old[a:i])
  let l:sb = s:starless(s:bare(a:new[a:k]), l:sa, 0)
  let l:i2 = a:i + 1
  let l:k2 = a:k + 1
  while 1
    if l:sa ==# l:sb
      return [l:i2, l:k2]
    elseif len(l:sb) < len(l:sa) && strpart(l:sa, 0, len(l:sb)) ==# l:sb && l:k2 < len(a:new)
      let l:sb .= s:starless(s:bare(a:new[l:k2]), l:sa, len(l:sb))
      let l:k2 += 1
    elseif len(l:sa) < len(l:sb) && strpart(l:sb, 0, len(l:sa)) ==# l:sa && l:i2 < len(a:old)
      let l:sa .= s:bare(a:old[l:i2])
      let l:i2 += 1
    else
      return []
    endif
  endwhile
endfunction

" How many lines from ta[i] and tb[k] on are the same: found in runs that double, then
" halve, so that the lists are compared whole rather than a line at a time.
function! s:agree(ta, i, tb, k) abort
  let l:most = min([len(a:ta) - a:i, len(a:tb) - a:k])
  if l:most == 0 || a:ta[a:i] !=# a:tb[a:k]
    return 0
  endif
  let l:lo = 1
  let l:step = 1
  while l:lo < l:most
    let l:hi = min([l:lo + l:step, l:most])
    if a:ta[a:i + l:lo : a:i + l:hi - 1] ==# a:tb[a:k + l:lo : a:k + l:hi - 1]
      let l:lo = l:hi
      let l:step += l:step
      continue
    endif
    " The first lo lines agree and one of those before hi does not.
    while l:hi - l:lo > 1
      let l:mid = (l:lo + l:hi) / 2
      if a:ta[a:i + l:lo : a:i + l:mid - 1] ==# a:tb[a:k + l:lo : a:k + l:mid - 1]
        let l:lo = l:mid
      else
        let l:hi = l:mid
      endif
    endwhile
    break
  endwhile
  return l:lo
endfunction

" The changes from old to new, top down, each [first, count, lines]: count lines from
" index first of old become lines. Lines that are the same but for blanks at their
" ends pair one for one, and a run of them that differ is one change; the others pair
" as s:group finds.
function! s:changes(old, new) abort
  let l:edits = []
  let l:n = len(a:old)
  let l:m = len(a:new)
  let l:ta = map(copy(a:old), 'trim(v:val, " \t\r")')
  let l:tb = map(copy(a:new), 'trim(v:val, " \t\r")')
  let l:i = 0
  let l:k = 0
  while l:i < l:n && l:k < l:m
    let l:run = s:agree(l:ta, l:i, l:tb, l:k)
    if l:run > 0
      let l:same = map(range(l:run), 'a:old[l:i + v:val] ==# a:new[l:k + v:val]')
      let l:p = index(l:same, 0)
      while l:p >= 0
        let l:q = index(l:same, 1, l:p)
        let l:q = l:q < 0 ? l:run : l:q
        call add(l:edits, [l:i + l:p, l:q - l:p, a:new[l:k + l:p : l:k + l:q - 1]])
        let l:p = index(l:same, 0, l:q)
      endwhile
      let l:i += l:run
      let l:k += l:run
      continue
    endif
    let l:g = s:group(a:old, l:i, a:new, l:k)
    if empty(l:g)
      break
    endif
    call add(l:edits, [l:i, l:g[0] - l:i, a:new[l:k : l:g[1] - 1]])
    let [l:i, l:k] = l:g
  endwhile
  if l:i < l:n || l:k < l:m
    call add(l:edits, [l:i, l:n - l:i, a:new[l:k :]])
  endif
  return l:edits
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
  if l:new ==# l:old
    return 1
  endif
  " Only the lines that changed are set, from the bottom up: marks, signs and folds on
  " the others stay on their text.
  let l:edits = s:changes(l:old, l:new)
  let l:view = winsaveview()
  for [l:at, l:count, l:lines] in reverse(copy(l:edits))
    let l:both = min([l:count, len(l:lines)])
    if l:both > 0
      call setline(l:at + 1, l:lines[: l:both - 1])
    endif
    if l:count > l:both
      silent execute (l:at + l:both + 1) . ',' . (l:at + l:count) . 'delete _'
    elseif len(l:lines) > l:both
      call append(l:at + l:both, l:lines[l:both :])
    endif
  endfor
  " The cursor stays on its text: it moves with the lines above it; on a line that was
  " re-indented it moves with the indentation; in lines the layout split or joined it
  " stays on the first of them.
  let l:row = l:view.lnum - 1
  let l:moved = 0
  for [l:at, l:count, l:lines] in l:edits
    if l:row < l:at
      break
    elseif l:row < l:at + l:count
      if l:count == len(l:lines)
        let l:was = s:lead(l:old[l:row])
        let l:now = s:lead(l:lines[l:row - l:at])
        let l:view.col = l:view.col >= l:was ? l:view.col - l:was + l:now : min([l:view.col, l:now])
        let l:view.curswant = l:view.col
      else
        let l:moved -= l:row - l:at
      endif
      break
    endif
    let l:moved += len(l:lines) - l:count
  endfor
  let l:view.lnum += l:moved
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
