// Small builders for the dialogs' forms: elements with stable ids (the
// browser tests find fields by them), labelled rows and a guard that shows
// a refused request's message in the panel.

export function el(tag, attrs = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (v === undefined || v === null || v === false) continue;
    if (k === 'text') e.textContent = v;
    else if (k === 'class') e.className = v;
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else if (k in e && typeof v !== 'string') e[k] = v;
    else e.setAttribute(k, v === true ? '' : v);
  }
  e.append(...children.filter((c) => c !== null && c !== undefined));
  return e;
}

// A labelled row: label text, then the control(s).
export function row(label, ...controls) {
  return el('div', { class: 'row' }, el('label', { text: label, for: controls[0]?.id }), ...controls);
}

export function input(id, value = '', attrs = {}) {
  return el('input', { id, value: String(value), ...attrs });
}

export function checkbox(id, checked, label) {
  const box = el('input', { id, type: 'checkbox' });
  box.checked = !!checked;
  return el('label', { class: 'check' }, box, ' ' + label);
}

// A select of {value, label} (or plain strings); multiple: a list box.
export function select(id, options, value, multiple = false) {
  const s = el('select', { id, multiple, size: multiple ? 8 : undefined });
  fill(s, options);
  if (value !== undefined) s.value = String(value);
  return s;
}

export function fill(sel, options) {
  sel.replaceChildren(
    ...options.map((o) =>
      typeof o === 'string'
        ? el('option', { value: o, text: o })
        : el('option', { value: String(o.value), text: o.label }),
    ),
  );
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

// The panel's elements by id (its own ids only).
export function byId(panel, id) {
  return panel.querySelector('#' + id);
}

// Loads a classic script once (the plotting library is not a module).
const loaded = new Map();
export function script(src) {
  if (!loaded.has(src))
    loaded.set(
      src,
      new Promise((ok, fail) => {
        const s = el('script', { src });
        s.onload = ok;
        s.onerror = () => fail(new Error('cannot load ' + src));
        document.head.append(s);
      }),
    );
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
