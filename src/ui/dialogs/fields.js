// Form pieces shared by the settings dialogs. Every control gets the id
// "<dialog>-<field>" so that people's tools and the tests can find it.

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

// A yes/no question inside the panel (a message box of the dialog); resolves
// to true for Yes.
export function ask(panel, api, title, textline) {
  return new Promise((resolve) => {
    const box = el('div', { className: 'question', role: 'alertdialog' },
      el('strong', { textContent: title }), el('p', { textContent: textline }));
    const done = (yes) => {
      box.remove();
      resolve(yes);
    };
    box.append(api.button('Yes', () => done(true), `${panel.id || 'dialog'}-yes`),
      api.button('No', () => done(false), `${panel.id || 'dialog'}-no`));
    panel.body.prepend(box);
  });
}
