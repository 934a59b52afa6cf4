// The page's one link to tvx-xfer: JSON requests, the page's single event
// stream, and modal panels. Every page and dialog module uses these.

let token = '';
let pending = null;

async function reply(res) {
  let body = {};
  try {
    body = await res.json();
  } catch {
    // not JSON: the status says enough
  }
  if (res.status === 401 && location.pathname !== '/login.html') location.href = '/login.html';
  if (!res.ok) throw new Error(body.error || `request failed (HTTP ${res.status})`);
  return body;
}

// The page's session: its token comes with the state, and every other
// request waits for it, so nothing the page does first is refused.
function ready() {
  if (token) return Promise.resolve();
  if (!pending) pending = get('state').finally(() => { pending = null; });
  return pending;
}

// GET /api/<name>?params; resolves to the JSON answer, or throws an Error
// whose message is the server's.
export async function get(name, params = {}) {
  if (name !== 'state') await ready();
  const q = new URLSearchParams(params).toString();
  const body = await reply(await fetch(`/api/${name}${q ? '?' + q : ''}`));
  if (name === 'state' && body.token) {
    token = body.token;
    document.body.dataset.session = 'ready';
  }
  return body;
}

// POST /api/<name> with a JSON body and the session's token.
export async function post(name, body = {}) {
  await ready();
  return reply(await fetch(`/api/${name}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Tvx-Token': token },
    body: JSON.stringify(body),
  }));
}

// A command of the main window's table, as typed: "Pause queue on".
export function command(line) {
  return post('command', { line });
}

const handlers = new Map();
let titles = 0;
let source = null;

function attach(event) {
  source.addEventListener(event, (e) => {
    let data;
    try {
      data = JSON.parse(e.data);
    } catch {
      return;
    }
    for (const fn of handlers.get(event)) fn(data);
  });
}

// The page's one event stream (a browser keeps only six connections to a
// host: never open a second one).
export function connect() {
  if (!source) {
    source = new EventSource('/api/events');
    for (const event of handlers.keys()) attach(event);
  }
  return source;
}

// Calls fn(data) for every event of that name.
export function on(event, fn) {
  if (!handlers.has(event)) {
    handlers.set(event, []);
    if (source) attach(event);
  }
  handlers.get(event).push(fn);
  connect();
}

const FOCUSABLE = 'button, [href], input, select, textarea, summary, [tabindex]:not([tabindex="-1"])';

// The controls of el that Tab reaches.
export function focusables(el) {
  return [...el.querySelectorAll(FOCUSABLE)].filter((e) => !e.disabled && e.getClientRects().length);
}

// The keyboard in the topmost panel: Esc closes it as its Cancel or Close
// button does (or as panel.escape says), Tab and Shift+Tab go round its
// controls and never leave it.
document.addEventListener('keydown', (e) => {
  const overlays = document.querySelectorAll('.overlay');
  const top = overlays[overlays.length - 1]?.querySelector('.panel');
  if (!top) return;
  if (e.key === 'Escape') {
    e.preventDefault();
    e.stopImmediatePropagation();
    const closer = top.querySelector('.buttons button[id$="-cancel"], .buttons button[id$="-close"]');
    if (top.escape) top.escape();
    else if (closer) closer.click();
    else top.close();
  } else if (e.key === 'Tab') {
    const list = focusables(top);
    if (!list.length) return e.preventDefault();
    const at = list.indexOf(document.activeElement);
    const next = e.shiftKey ? (at <= 0 ? list.length - 1 : at - 1) : (at + 1) % list.length;
    e.preventDefault();
    list[next].focus();
  }
}, true);

// Focus that strays out of the topmost panel (a click on the page behind)
// comes back to it.
document.addEventListener('focusin', (e) => {
  const overlays = document.querySelectorAll('.overlay');
  const top = overlays[overlays.length - 1]?.querySelector('.panel');
  if (top && !top.contains(e.target)) (focusables(top)[0] || top).focus();
});

// A modal panel: .body for the content, .buttons for the buttons, close().
// The first control (or the panel) takes the focus once the caller has
// filled it; closing gives the focus back to where it was.
export function openDialog(title) {
  const before = document.activeElement;
  const overlay = document.createElement('div');
  overlay.className = 'overlay';
  const panel = document.createElement('div');
  panel.className = 'panel';
  panel.setAttribute('role', 'dialog');
  panel.setAttribute('aria-modal', 'true');
  panel.tabIndex = -1;
  const h = document.createElement('h2');
  h.textContent = title;
  h.id = `dlgtitle-${++titles}`;
  panel.setAttribute('aria-labelledby', h.id);
  panel.body = document.createElement('div');
  panel.body.className = 'body';
  panel.error = document.createElement('div');
  panel.error.className = 'error';
  panel.error.setAttribute('role', 'alert');
  panel.buttons = document.createElement('div');
  panel.buttons.className = 'buttons';
  panel.append(h, panel.body, panel.error, panel.buttons);
  overlay.append(panel);
  // A click beside the panel leaves the focus where it is.
  overlay.addEventListener('mousedown', (e) => {
    if (e.target === overlay) e.preventDefault();
  });
  document.body.append(overlay);
  panel.close = () => {
    overlay.remove();
    if (before && before.isConnected && !document.querySelector('.overlay')) before.focus();
  };
  setTimeout(() => {
    if (panel.isConnected && !panel.contains(document.activeElement))
      (focusables(panel.body)[0] || focusables(panel)[0] || panel).focus();
  });
  return panel;
}

// A refusal beside the control it is about (its row, or the control's own
// label); empty clears it. Screen readers hear it and tie it to the control.
export function fielderror(control, message) {
  const at = control.closest('.field') || control.closest('label') || control;
  const id = `${control.id}-error`;
  let e = document.getElementById(id);
  if (!message) {
    e?.remove();
    control.removeAttribute('aria-invalid');
    return;
  }
  if (!e) {
    e = document.createElement('span');
    e.id = id;
    e.className = 'fielderr';
    e.setAttribute('role', 'alert');
    at.after(e);
  }
  e.textContent = message.replace(/\r/g, '\n');
  control.setAttribute('aria-invalid', 'true');
  control.setAttribute('aria-describedby', id);
}

// The control whose label the message begins with ("Receiver IP must
// be ..."), the longest label first; null when none is named.
function namedfield(panel, message) {
  let best = null;
  let len = 0;
  for (const l of panel.body.querySelectorAll('label')) {
    const t = l.textContent.trim();
    const c = l.control;
    if (c && c.id && t.length > len && t.length >= 3 && message.startsWith(t)) {
      best = c;
      len = t.length;
    }
  }
  return best;
}

// Shows the message beside the field it names, else in the panel (empty:
// clears both).
export function showError(panel, message) {
  for (const e of panel.body.querySelectorAll('.fielderr')) {
    const c = document.querySelector(`[aria-describedby="${e.id}"]`);
    if (c) fielderror(c, '');
    else e.remove();
  }
  const field = message ? namedfield(panel, message) : null;
  if (field) fielderror(field, message);
  panel.error.textContent = field ? '' : message || '';
}

// A button for a panel's .buttons.
export function button(label, onclick, id) {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = label;
  if (id) b.id = id;
  b.addEventListener('click', onclick);
  return b;
}
