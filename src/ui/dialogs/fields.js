// Form pieces shared by the dialogs, with their layout (fields.css), a guard
// that shows a refused request's message in the panel, classic scripts and
// polling while a panel is open. Every control gets the id "<dialog>-<field>"
// so that people's tools and the tests can find it.

export function el(tag, props = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k === 'dataset') Object.assign(e.dataset, v);
    else if (k in e) e[k] = v;
    else e.setAttribute(k, v);
  }
  e.append(...children);
  return e;
}

// A labelled row: the label, then the control (and any more after it).
export function row(label, control, ...more) {
  const r = el('div', { className: 'field' });
  r.append(el('label', { htmlFor: control.id, textContent: label }), control, ...more);
  return r;
}

export function text(id, value, props = {}) {
  return el('input', { type: 'text', id, value: value ?? '', ...props });
}

export function checkbox(id, label, on) {
  const box = el('input', { type: 'checkbox', id, checked: !!on });
  return el('label', { className: 'check' }, box, ' ' + label);
}

// Radio buttons of one group: choices [[value, label]]; returns the group
// element with .value reading the choice.
export function radios(id, choices, value) {
  const g = el('span', { id, className: 'radios' });
  for (const [v, label] of choices) {
    const r = el('input', { type: 'radio', name: id, id: `${id}-${v}`, value: v, checked: v === value });
    g.append(el('label', {}, r, ' ' + label));
  }
  Object.defineProperty(g, 'value', {
    get: () => g.querySelector('input:checked')?.value ?? '',
  });
  return g;
}

// Opens the dialog's panel (id, wide for the list dialogs) and loads what it
// shows with GET name; when that fails the panel shows the message and a
// Close button, and the data is null.
export async function load(api, title, id, name, params = {}, wide = false) {
  const panel = api.openDialog(title);
  panel.id = id;
  if (wide) panel.classList.add('wide');
  try {
    const data = await api.get(name, params);
    // The first field takes the focus once the dialog has drawn its fields.
    setTimeout(() => {
      if (document.activeElement === panel) api.focusables(panel.body)[0]?.focus();
    });
    return [panel, data];
  } catch (e) {
    api.showError(panel, e.message);
    panel.buttons.append(api.button('Close', () => panel.close(), `${id}-close`));
    return [panel, null];
  }
}

// A select of {value, label} (or plain strings); multiple: a list box.
export function select(id, options, value, multiple = false) {
  const s = el('select', { id, multiple });
  if (multiple) s.size = 8;
  fill(s, options);
  if (value !== undefined) s.value = String(value);
  return s;
}

export function fill(sel, options) {
  sel.replaceChildren(...options.map((o) => (typeof o === 'string'
    ? el('option', { value: o, textContent: o })
    : el('option', { value: String(o.value), textContent: o.label }))));
}

export function chosen(sel) {
  return [...sel.selectedOptions].map((o) => o.value);
}

// Runs a request; its refusal shows in the panel. Resolves to the answer,
// or to null after a refusal.
export async function guard(api, panel, fn) {
  api.showError(panel, '');
  try {
    return await fn();
  } catch (e) {
    api.showError(panel, e.message.replace(/\r/g, '\n'));
    return null;
  }
}

export { fielderror } from '../api.js';

// The panel's element by id.
export function byId(panel, id) {
  return panel.querySelector('#' + id);
}

// Loads a classic script once (the plotting library is not a module).
const loaded = new Map();
export function script(src) {
  if (!loaded.has(src))
    loaded.set(src, new Promise((ok, fail) => {
      const s = el('script', { src });
      s.onload = ok;
      s.onerror = () => fail(new Error('cannot load ' + src));
      document.head.append(s);
    }));
  return loaded.get(src);
}

export function stylesheet(href) {
  if (!document.querySelector(`link[href="${href}"]`))
    document.head.append(el('link', { rel: 'stylesheet', href }));
}

stylesheet('/dialogs/fields.css');

// Hands text (or bytes) to the browser as a file to save: what the page
// exports goes to its user, never to a path on the station's machine.
export function download(name, text) {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/plain' }));
  const a = el('a', { href: url, download: name });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

// Calls fn every ms while the panel is open.
export function every(panel, ms, fn) {
  const t = setInterval(() => {
    if (!panel.isConnected) clearInterval(t);
    else fn();
  }, ms);
  const close = panel.close;
  panel.close = () => {
    clearInterval(t);
    close();
  };
}

// A file's bytes travel as base64 both ways: they need not be UTF-8.
export function frombase64(b64) {
  return Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
}

export async function tobase64(blob) {
  let bin = '';
  for (const b of new Uint8Array(await blob.arrayBuffer())) bin += String.fromCharCode(b);
  return btoa(bin);
}
