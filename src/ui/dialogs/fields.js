// Form pieces shared by the settings dialogs. Every control gets the id
// "<dialog>-<field>" so that people's tools and the tests can find it.

// Their layout, added to the page once.
const STYLE = `
.panel.wide { min-width: min(60em, 88vw); }
.panel .field { display: flex; align-items: center; gap: .6em; margin: .25em 0; white-space: normal; }
.panel .field > label { display: inline; min-width: 11em; margin: 0; }
.panel .field > input[type=text] { width: auto; flex: 1; }
.panel .radios label, .panel label.check { display: inline-block; margin: .2em .8em .2em 0; }
.panel .options, .panel .actions { margin: .4em 0; white-space: normal; }
.panel .options input[type=text] { width: 4em; }
.panel table.grid { border-collapse: collapse; width: 100%; font-size: .9em; }
.panel table.grid th, .panel table.grid td { border-bottom: 1px solid #ddd; padding: .15em .3em;
  text-align: left; white-space: nowrap; }
.panel .scroll { max-height: 45vh; overflow: auto; }
.panel .help { font-size: .85em; color: #444; white-space: normal; }
.panel pre.report { background: #000; color: #ccc; padding: .4em; max-height: 40vh; overflow: auto; }
.panel label.line { display: block; margin: 0; font-family: ui-monospace, monospace; white-space: pre; }
.panel output { font-family: ui-monospace, monospace; }
.panel output.error { color: #b00; }
`;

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

if (!document.getElementById('dialog-fields-style'))
  document.head.append(el('style', { id: 'dialog-fields-style', textContent: STYLE }));

// A labelled row: the label, then the control.
export function row(label, control) {
  const r = el('div', { className: 'field' });
  r.append(el('label', { htmlFor: control.id, textContent: label }), control);
  return r;
}

export function text(id, value, props = {}) {
  return el('input', { type: 'text', id, value: value ?? '', ...props });
}

export function select(id, names, value) {
  const s = el('select', { id });
  names.forEach((n, i) => s.append(el('option', { value: String(i), textContent: n })));
  s.value = String(value);
  return s;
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
    return [panel, await api.get(name, params)];
  } catch (e) {
    api.showError(panel, e.message);
    panel.buttons.append(api.button('Close', () => panel.close(), `${id}-close`));
    return [panel, null];
  }
}
