// More form pieces for the dialogs, on top of dialogs/fields.js: rows of
// several controls, option lists, a guard that shows a refused request's
// message in the panel, classic scripts and polling while a panel is open.
import { el, row as fieldrow, text, checkbox } from './dialogs/fields.js';

export { el, text, checkbox };

// A labelled row: label text, then the control(s).
export function row(label, control, ...more) {
  const r = fieldrow(label, control);
  r.append(...more);
  return r;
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

stylesheet('/formkit.css');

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
