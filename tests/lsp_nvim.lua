-- Neovim's own language client on one file with indro-fmt --lsp as its server, run by
-- lsp_nvim.test.sh. Settings come from the environment: INDRO_FMT (the program), FILE,
-- MODE (document, range or type), RANGE ("FIRST:LAST", lines from 1), TYPE_LINE (the line
-- after which a line with "}" is typed), BEFORE and AFTER (where the buffer is written
-- before and after formatting), SHOWN (where the messages the server shows are written,
-- one a line, after Neovim's own handler has shown them) and INIT (a layout to name in
-- initializationOptions). Any failure ends Neovim with status 1 and a message.
local env = vim.env

local function run()
  vim.cmd('edit ' .. vim.fn.fnameescape(env.FILE))
  local buf = vim.api.nvim_get_current_buf()
  vim.bo.expandtab = true
  vim.bo.shiftwidth = 4
  local exit_code
  local shown = {}
  local show = vim.lsp.handlers['window/showMessage']
  local id = vim.lsp.start_client({
    name = 'indro-fmt',
    cmd = { env.INDRO_FMT, '--lsp' },
    root_dir = vim.fn.getcwd(),
    init_options = env.INIT ~= '' and env.INIT and { layout = env.INIT } or nil,
    handlers = {
      ['window/showMessage'] = function(err, result, ctx, config)
        table.insert(shown, result.message)
        return show(err, result, ctx, config)
      end,
    },
    on_exit = function(code) exit_code = code end,
  })
  assert(id, 'the client did not start')
  vim.lsp.buf_attach_client(buf, id)
  local client = vim.lsp.get_client_by_id(id)
  assert(vim.wait(10000, function() return client.initialized end, 10), 'no answer to initialize')

  local function request(method, params)
    local r, err = client.request_sync(method, params, 10000, buf)
    assert(r, method .. ': ' .. tostring(err))
    assert(not r.err, method .. ': ' .. vim.inspect(r.err))
    vim.lsp.util.apply_text_edits(r.result, buf, client.offset_encoding)
  end

  if env.MODE == 'document' then
    vim.cmd('write! ' .. vim.fn.fnameescape(env.BEFORE))
    vim.lsp.buf.formatting_sync(nil, 10000)
  elseif env.MODE == 'range' then
    vim.cmd('write! ' .. vim.fn.fnameescape(env.BEFORE))
    local first, last = env.RANGE:match('^(%d+):(%d+)$')
    first, last = tonumber(first), tonumber(last)
    local last_text = vim.api.nvim_buf_get_lines(buf, last - 1, last, true)[1]
    local params = vim.lsp.util.make_given_range_params({ first, 0 }, { last, #last_text - 1 })
    params.options = vim.lsp.util.make_formatting_params().options
    request('textDocument/rangeFormatting', params)
  elseif env.MODE == 'type' then
    local line = tonumber(env.TYPE_LINE)
    vim.api.nvim_win_set_cursor(0, { line, 0 })
    vim.cmd('normal! o}')
    vim.cmd('write! ' .. vim.fn.fnameescape(env.BEFORE))
    local params = vim.lsp.util.make_formatting_params()
    params.position = { line = line, character = 1 }
    params.ch = '}'
    request('textDocument/onTypeFormatting', params)
  else
    error('unknown MODE ' .. tostring(env.MODE))
  end
  vim.cmd('write! ' .. vim.fn.fnameescape(env.AFTER))
  if env.SHOWN and env.SHOWN ~= '' then vim.fn.writefile(shown, env.SHOWN) end

  vim.lsp.stop_client(id)
  assert(vim.wait(10000, function() return exit_code ~= nil end, 10), 'the server did not end')
  assert(exit_code == 0, 'the server ended with status ' .. tostring(exit_code))
end

local ok, err = pcall(run)
if not ok then
  io.stderr:write('nvim: ' .. tostring(err) .. '\n')
  vim.cmd('cquit 1')
end
vim.cmd('qall!')
