// The main window: buttons, indicators, the live lists and the menus. The
// state comes once from /api/state, then every change from the page's event
// stream; every button and menu item is a command of the main window's
// command table (POST /api/command).
import * as api from './api.js';
import dialogs, { covered, withform, loadforms } from './dialogs/index.js';
import * as actlog from './actlog.js';
import * as board from './board.js';

const $ = (id) => document.getElementById(id);
const ACTIVITY_MAX = 1001; // the activity list keeps its newest lines

// Which menu lists each command; the rest go under "Commands".
const MENU_OF = {
  Refresh: 'File', 'Total refresh': 'File', 'Destination dir': 'File', Exit: 'File',
  'Edit queue': 'Queue', 'Start queue': 'Queue', 'Move to top': 'Queue',
  'Enable misc transfers': 'Queue', 'Pause queue': 'Queue',
  Rename: 'Settings', 'Transfer time': 'Settings', 'Output type': 'Settings', Option: 'Settings',
  'Show http headers': 'Settings', 'Status emails': 'Settings',
  'System errs': 'Tools', 'Look up an error number': 'Tools', status: 'Tools',
  'Perform file check': 'Tools', 'Cleanup dest folder': 'Tools', 'accept hostkey': 'Tools', 'web url': 'Tools',
  'Backup files to Telvox': 'Tools', 'Re-load this revision': 'Tools',
  'UI updates': 'Help', 'Update now': 'Help', 'Update information': 'Help',
  'add site': 'FTP', 'add program': 'FTP', 'update site': 'FTP', 'update all': 'FTP',
  'ftp status': 'FTP', 'ftp hourly': 'FTP', 'download site file': 'FTP',
  'Playlist editor': 'Tools', 'Playlist row': 'Tools', 'Playlist save': 'Tools',
  'Recheck name changes': 'Tools', 'Name changes': 'Tools',
  help: 'Help',
};
const MENUS = ['File', 'Queue', 'Settings', 'Tools', 'FTP', 'View', 'Commands', 'Help'];

let editing = false;
let popupdelay = 2994; // ms the pointer rests on an indicator before its popup
let dest = '';
let syserrs = 0;
let syserrsShown = 0; // the count when the list was last shown: the button waits for more

function say(text) {
  $('message').textContent = text;
}

// A command's report (several lines) in a panel.
function showoutput(title, text) {
  const p = api.openDialog(title);
  const pre = document.createElement('pre');
  pre.id = 'cmd-output';
  pre.textContent = text;
  p.body.append(pre);
  p.buttons.append(api.button('Close', () => p.close(), 'cmd-close'));
  return p;
}

// Runs a command; its output goes to the message line, or to a panel when
// asked (menu commands, whose output is often a report).
async function run(line, { panel = false } = {}) {
  try {
    const r = await api.command(line);
    const out = (r.out || '').trim();
    if (panel && out.includes('\n')) showoutput(line, out);
    else say(out);
    return r;
  } catch (err) {
    say(err.message);
    if (panel) api.showError(showoutput(line, ''), err.message);
    return null;
  }
}

// What the commands' dialogs need of the page.
const ctx = {
  say,
  misc: () => $('misc').checked,
  paused: () => $('pause').checked,
  dest: () => dest,
};

async function openform(name) {
  (await loadforms()).forms[name](api, ctx);
}

// A command with arguments that has no dialog of its own asks for them in
// a small form.
function askargs(name, args, initial = '') {
  const p = api.openDialog(name);
  const label = document.createElement('label');
  label.textContent = 'Value';
  label.title = args;
  const input = document.createElement('input');
  input.type = 'text';
  input.id = 'cmd-args';
  input.value = initial;
  label.append(input);
  p.body.append(label);
  const go = async () => {
    const r = await api.command(`${name} ${input.value}`).catch((err) => {
      api.showError(p, err.message);
      return null;
    });
    if (!r) return;
    p.close();
    const out = (r.out || '').trim();
    if (out.includes('\n')) showoutput(`${name} ${input.value}`, out);
    else say(out);
  };
  input.addEventListener('keydown', (e) => e.key === 'Enter' && go());
  p.buttons.append(api.button('OK', go, 'cmd-run'), api.button('Cancel', () => p.close(), 'cmd-cancel'));
  input.focus();
}

function idfor(text) {
  return text.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '');
}

function buildmenus(commands) {
  const items = new Map(MENUS.map((m) => [m, []]));
  for (const c of commands) {
    if (covered.has(c.name)) continue;
    const menu = MENU_OF[c.name] || 'Commands';
    const form = withform.has(c.name);
    items.get(menu).push({
      label: c.args || form ? `${c.name}...` : c.name,
      id: `cmd-${idfor(c.name)}`,
      act: () => (form ? openform(c.name) : c.args ? askargs(c.name, c.args) : run(c.name, { panel: true })),
    });
  }
  for (const d of dialogs) {
    const menu = items.has(d.menu) ? d.menu : 'View';
    const open = async () => (await d.load()).default.open(api);
    items.get(menu).push({ label: `${d.title}...`, id: `dlg-${idfor(d.title)}`, act: open });
  }
  const nav = $('menus');
  nav.textContent = '';
  for (const [name, list] of items) {
    if (!list.length) continue;
    const menu = document.createElement('div');
    menu.className = 'menu';
    const top = api.button(name, () => (menu.classList.contains('open') ? closemenus() : openmenu(menu)),
      `menu-${idfor(name)}`);
    top.setAttribute('aria-haspopup', 'menu');
    top.setAttribute('aria-expanded', 'false');
    const box = document.createElement('div');
    box.className = 'items';
    box.setAttribute('role', 'menu');
    box.setAttribute('aria-label', name);
    for (const it of list) {
      const b = api.button(it.label, () => {
        closemenus(); // the focus goes back to the menu's name, and comes back there after
        it.act();
      }, it.id);
      b.setAttribute('role', 'menuitem');
      b.tabIndex = -1;
      box.append(b);
    }
    menu.append(top, box);
    nav.append(menu);
  }
  document.addEventListener('click', (e) => {
    if (!nav.contains(e.target)) closemenus(false);
  });
  nav.addEventListener('keydown', menukey);
}

function closemenus(refocus = true) {
  const open = $('menus').querySelector('.menu.open');
  if (!open) return;
  open.classList.remove('open');
  open.firstChild.setAttribute('aria-expanded', 'false');
  if (refocus && open.contains(document.activeElement)) open.firstChild.focus();
}

// Opens a menu; focus: 'first', 'last' or none (a click leaves it on the
// menu's name).
function openmenu(menu, focus) {
  closemenus(false);
  menu.classList.add('open');
  menu.firstChild.setAttribute('aria-expanded', 'true');
  const entries = [...menu.querySelectorAll('[role=menuitem]')];
  if (focus) entries[focus === 'last' ? entries.length - 1 : 0].focus();
}

// The keyboard in the menu bar: Down/Up open a menu and move in it,
// Left/Right go to the next menu, Home/End to its ends, Esc closes it.
function menukey(e) {
  const menu = e.target.closest('.menu');
  if (!menu) return;
  const menus = [...$('menus').querySelectorAll('.menu')];
  const entries = [...menu.querySelectorAll('[role=menuitem]')];
  const at = entries.indexOf(e.target);
  const isopen = menu.classList.contains('open');
  const step = (d) => entries[(at + d + entries.length) % entries.length].focus();
  const side = (d) => {
    const next = menus[(menus.indexOf(menu) + d + menus.length) % menus.length];
    if (isopen) openmenu(next, 'first');
    else next.firstChild.focus();
  };
  switch (e.key) {
    case 'ArrowDown':
      if (at < 0) openmenu(menu, 'first');
      else step(1);
      break;
    case 'ArrowUp':
      if (at < 0) openmenu(menu, 'last');
      else step(-1);
      break;
    case 'Home':
      if (at < 0) return;
      entries[0].focus();
      break;
    case 'End':
      if (at < 0) return;
      entries[entries.length - 1].focus();
      break;
    case 'ArrowRight':
      side(1);
      break;
    case 'ArrowLeft':
      side(-1);
      break;
    case 'Escape':
      if (!isopen) return;
      closemenus();
      break;
    case 'Tab':
      closemenus(false);
      return;
    default:
      return;
  }
  e.preventDefault();
}

function fill(list, lines) {
  list.textContent = '';
  for (const l of lines) {
    const li = document.createElement('li');
    li.textContent = l;
    list.append(li);
  }
}

function showqueue(q) {
  fill($('queue'), q.lines);
  $('queuefiles').textContent = q.files;
  $('queuekb').textContent = q.kb;
}

let closed = false;

function showstate(s) {
  if (s.closing) {
    closed = true;
    $('link').textContent = 'tvx-xfer has shut down';
    $('link').classList.add('lost');
    // Shut down: the whole page greys out and says so.
    document.body.classList.add('shutdown');
    $('shutdown').hidden = false;
  }
  for (const f of ['firmware', 'timeping', 'mode', 'nextrefresh', 'nextbackup', 'lastbackup', 'status'])
    if (f in s) $(f).textContent = s[f];
  if ('activitylabel' in s) $('activitylabel').textContent = s.activitylabel;
  if ('refreshenabled' in s) $('refresh').disabled = !s.refreshenabled;
  if ('misc' in s) $('misc').checked = s.misc;
  if ('paused' in s) $('pause').checked = s.paused;
  if ('syserrs' in s) {
    syserrs = s.syserrs;
    $('syserrs').hidden = syserrs <= syserrsShown;
  }
  if ('dest' in s) dest = s.dest;
  if ('popupdelay' in s) popupdelay = s.popupdelay;
  if ('ftpinhibited' in s) $('ftpinhibited').hidden = !s.ftpinhibited;
  if ('editing' in s) {
    editing = s.editing;
    document.body.classList.toggle('editing', editing);
    $('startqueue').hidden = !editing;
    $('countdown').textContent = editing ? s.queuenotice || `Queue restart in ${s.countdown} sec` : '';
  }
}

function showprogress(p) {
  const bar = $('progress');
  bar.hidden = !p || !p.totalkb;
  $('progresstext').textContent = p && p.totalkb ? `${p.kb} kb of ${p.totalkb}` : '';
  if (p && p.totalkb) {
    bar.max = p.totalkb;
    bar.value = Math.min(p.kb, p.totalkb);
  }
}

let popuptimer = 0;
let quietfocus = false; // the focus is put back after a redraw: no new popup

// An indicator's details next to it, looked up afresh (the disk indicators
// look at the disk first).
async function showpopup(el, name) {
  const pop = $('popup');
  let text;
  try {
    text = (await api.get('popup', { name })).popup;
  } catch (err) {
    text = err.message;
  }
  pop.dataset.for = el.id;
  pop.textContent = `${name}: ${text || '(nothing to show)'}`;
  const r = el.getBoundingClientRect();
  pop.style.top = `${r.bottom + window.scrollY + 4}px`;
  pop.hidden = false;
  // Kept inside a narrow screen.
  const room = document.documentElement.clientWidth - pop.offsetWidth - 4;
  pop.style.left = `${Math.max(4, Math.min(r.left, room)) + window.scrollX}px`;
}

function showindicators(ind) {
  const box = $('indicators');
  // The list is drawn afresh: the focus stays on the same indicator.
  const focused = box.contains(document.activeElement) ? document.activeElement.id : '';
  const popupwas = $('popup').hidden;
  box.textContent = '';
  for (const i of ind.list) {
    const el = document.createElement('span');
    el.className = `indicator ${i.state}`;
    el.id = `ind-${idfor(i.name)}`;
    el.style.background = i.color;
    el.textContent = i.label || i.name;
    el.dataset.state = i.state;
    // Reached with Tab too: the popup shows while it has the focus.
    el.tabIndex = 0;
    el.setAttribute('role', 'button');
    el.setAttribute('aria-describedby', 'popup');
    el.addEventListener('focus', () => {
      if (quietfocus) return;
      clearTimeout(popuptimer);
      showpopup(el, i.name);
    });
    el.addEventListener('blur', () => {
      if (!quietfocus && $('popup').dataset.for === el.id) $('popup').hidden = true;
    });
    el.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') $('popup').hidden = true;
      else if (e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        el.click();
      }
    });
    el.addEventListener('click', () => {
      const pop = $('popup');
      if (!pop.hidden && pop.dataset.for === el.id) pop.hidden = true;
      else showpopup(el, i.name);
    });
    // Resting on an indicator opens its popup after the delay, at once when
    // another popup is already open.
    el.addEventListener('mouseenter', () => {
      clearTimeout(popuptimer);
      popuptimer = setTimeout(() => showpopup(el, i.name), $('popup').hidden ? popupdelay : 50);
    });
    el.addEventListener('mouseleave', () => clearTimeout(popuptimer));
    box.append(el);
  }
  $('ebnostats').textContent = ind.ebnostats || '';
  if (focused && $(focused)) {
    quietfocus = true;
    $(focused).focus();
    quietfocus = false;
    $('popup').hidden = popupwas;
  }
}

function addactivity(line) {
  const list = $('activity');
  const li = document.createElement('li');
  li.textContent = line;
  actlog.decorate(li);
  list.prepend(li);
  while (list.children.length > ACTIVITY_MAX) list.lastChild.remove();
  actlog.recount();
}

function fillactivity(lines) {
  fill($('activity'), lines);
  for (const li of $('activity').children) actlog.decorate(li);
  actlog.recount();
}

function addconsole(text, reset) {
  const c = $('console');
  const atend = c.scrollTop + c.clientHeight >= c.scrollHeight - 4;
  if (reset) c.textContent = text;
  else c.append(text);
  if (atend || reset) c.scrollTop = c.scrollHeight;
}

// A question of the program: a modal on every page; the first answer wins
// and every page closes it.
const questions = new Map();

function question(q) {
  if (q.answered) {
    questions.get(q.id)?.close();
    questions.delete(q.id);
    return;
  }
  if (questions.has(q.id)) return;
  const p = api.openDialog(q.title);
  p.classList.add('question');
  p.id = `question-${q.id}`;
  p.body.textContent = q.text;
  let input = null;
  if (q.kind === 'input' || q.kind === 'folder') {
    input = document.createElement('input');
    input.type = 'text';
    input.id = 'question-value';
    input.value = q.value || '';
    p.body.append(document.createElement('br'), input);
  }
  const answer = async (a) => {
    try {
      await api.post('answer', input && a === 'ok' ? { id: q.id, answer: 'ok', value: input.value }
                                                  : { id: q.id, answer: a });
    } catch (err) {
      if (!/already been answered/.test(err.message)) return api.showError(p, err.message);
    }
    p.close();
    questions.delete(q.id);
  };
  const b = (label, a) => api.button(label, () => answer(a), `question-${a}`);
  // Esc is the safe answer.
  p.escape = () => answer(q.kind === 'yesno' ? 'no' : q.kind === 'message' ? 'ok' : 'cancel');
  if (q.kind === 'yesno') p.buttons.append(b('Yes', 'yes'), b('No', 'no'));
  else if (q.kind === 'message') p.buttons.append(b('OK', 'ok'));
  else p.buttons.append(b('OK', 'ok'), b('Cancel', 'cancel'));
  questions.set(q.id, p);
}

function wire() {
  actlog.wire();
  // The console is folded away; unfolded, it shows its newest lines.
  $('consolebox').addEventListener('toggle', () => {
    if ($('consolebox').open) $('console').scrollTop = $('console').scrollHeight;
  });
  $('refresh').addEventListener('click', () => run('Refresh'));
  $('logout').addEventListener('click', async () => {
    closed = true;
    await api.post('logout').catch(() => {});
    location.href = '/';
  });
  $('exit').addEventListener('click', () => run('Exit'));
  $('destdir').addEventListener('click', () => openform('Destination dir'));
  $('editqueue').addEventListener('click', () => run('Edit queue'));
  $('startqueue').addEventListener('click', () => run('Start queue'));
  $('syserrs').addEventListener('click', async () => {
    $('syserrs').hidden = true;
    syserrsShown = syserrs;
    // The same window as the menu's "System errors...", where a number can be looked up.
    const d = dialogs.find((x) => x.title === 'System errors');
    (await d.load()).default.open(api);
  });
  $('copyconsole').addEventListener('click', async () => {
    try {
      const { text } = await api.get('console');
      await navigator.clipboard.writeText(text);
      say('debug console copied to the clipboard');
    } catch (err) {
      say(err.message);
    }
  });
  $('misc').addEventListener('change', (e) => {
    e.target.checked = !e.target.checked; // the answer decides
    run(`Enable misc transfers ${e.target.checked ? 'off' : 'on'}`);
  });
  $('pause').addEventListener('change', (e) => run(`Pause queue ${e.target.checked ? 'on' : 'off'}`));
  // While editing, a click on a line moves that file to the front; a
  // double-click otherwise says editing is off.
  const lineof = (e) => [...$('queue').children].indexOf(e.target.closest('li'));
  $('queue').addEventListener('click', (e) => {
    const n = lineof(e);
    if (n < 0) return;
    if (editing && n > 0) run(`Move to top ${n}`);
    else if (!editing) api.post('queueselect', { line: n }).catch((err) => say(err.message));
  });
  $('queue').addEventListener('dblclick', (e) => {
    const n = lineof(e);
    if (!editing && n >= 0) run(`Move to top ${n}`);
  });
  document.addEventListener('click', (e) => {
    if (!e.target.closest('.indicator')) $('popup').hidden = true;
  });
}

async function start() {
  // The access token stays out of the address bar, the history and bookmarks:
  // the session's cookie does from here on.
  if (location.search) history.replaceState(null, '', '/');
  wire();
  let s;
  try {
    s = await api.get('state');
  } catch (err) {
    say(err.message);
    return;
  }
  document.title = s.title;
  $('title').textContent = `${s.title} ${s.version}`;
  buildmenus(s.commands);
  showstate(s);
  showqueue({ lines: s.queue, files: s.queuefiles, kb: s.queuekb });
  fill($('timed'), s.timed);
  fillactivity(s.activity);
  addconsole(s.console, true);

  api.on('console', (d) => addconsole(d.text, d.reset));
  api.on('activity', (d) => (d.reset ? fillactivity(d.lines) : addactivity(d.line)));
  api.on('queue', showqueue);
  api.on('timed', (d) => fill($('timed'), d.lines));
  api.on('indicators', showindicators);
  api.on('progress', showprogress);
  api.on('state', showstate);
  api.on('questions', question);
  board.start();
  // The name-change window: opened by a refresh or a check, and on a page
  // that opens while it waits for its answer.
  const namechg = async (d) => (await import('./dialogs/namechg.js')).default.event(api, d);
  api.on('namechg', namechg);
  api.get('namechg').then((d) => d.state !== 'closed' && namechg({ ...d, open: true }), () => {});
  const src = api.connect();
  src.addEventListener('open', () => {
    closed = false;
    $('link').textContent = 'live';
    $('link').classList.remove('lost');
  });
  src.addEventListener('error', () => {
    if (closed) return;
    $('link').textContent = 'connection lost: retrying';
    $('link').classList.add('lost');
    // Refused for good: a restarted program knows this page's session no
    // more. A reload starts a new one.
    if (src.readyState === EventSource.CLOSED) setTimeout(() => location.reload(), 2000);
  });
}

start();
