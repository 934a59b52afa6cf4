// The name-change window: what each program code change would touch, the
// question, and the changes' lines as the worker makes them.
import { el, guard } from './fields.js';

let panel = null;

function build(api) {
  panel = api.openDialog('Some programs are changing names');
  panel.id = 'namechg';
  panel.classList.add('wide');
  const pre = el('pre', { id: 'namechg-text', className: 'report' });
  const question = el('p', { id: 'namechg-question', textContent: 'Do you want to make the changes now?' });
  panel.body.append(pre, question);
  const press = (b) => guard(api, panel, () => api.post('namechg', { button: b }));
  const ask = ['Yes', 'No', 'Tomorrow', 'Much later'].map((b) =>
    api.button(b, () => press(b), `namechg-${b.toLowerCase().replace(' ', '')}`));
  const close = api.button('Close', () => press('Close'), 'namechg-close');
  panel.buttons.append(...ask, close);
  panel.show = (d) => {
    if (d.title) panel.querySelector('h2').textContent = d.title;
    if ('text' in d) pre.textContent = d.text;
    const asking = d.state === 'asking';
    question.hidden = !asking;
    ask.forEach((b) => { b.hidden = !asking; });
    close.hidden = asking;
    close.disabled = d.state !== 'done';
  };
  const closer = panel.close;
  panel.close = () => {
    closer();
    panel = null;
  };
}

function show(api, d) {
  if (d.state === 'closed') {
    panel?.close();
    return;
  }
  if (!panel) build(api);
  panel.show(d);
}

export default {
  // Opened from the menu: the window as it stands.
  async open(api) {
    const d = await api.get('namechg');
    if (d.state !== 'closed') {
      show(api, d);
      return;
    }
    const p = api.openDialog('Name changes');
    p.id = 'namechg-none';
    p.body.append(el('p', { textContent: 'No program name changes are waiting. "Recheck name changes" reads NAMECHANGE.TXT again.' }));
    p.buttons.append(api.button('Close', () => p.close(), 'namechg-none-close'));
  },
  // The page's "namechg" events: the window opens, its lines come.
  event(api, d) {
    if ('line' in d) {
      const pre = panel?.querySelector('#namechg-text');
      if (pre) pre.textContent += d.line;
      return;
    }
    if (d.open || panel) show(api, d);
  },
};
