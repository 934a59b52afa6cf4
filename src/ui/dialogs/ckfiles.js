// "Manage file checker": the base list's programs, the ignore and
// special-time lists, the main check time, the addresses and the e-mail
// flag. Every button saves at once.
import { el, row, text, checkbox, select, fill, chosen, guard, byId } from './fields.js';

export default {
  async open(api) {
    const panel = api.openDialog('Manage file checker');
    panel.classList.add('wide');
    const b = api.button;
    const id = (x) => byId(panel, 'ckfiles-' + x);
    const programs = select('ckfiles-programs', [], undefined, true);
    const ignores = select('ckfiles-ignores', [], undefined, true);
    const times = select('ckfiles-times', [], undefined, true);
    const email = checkbox('ckfiles-email', 'Send email if files are missing', false);
    const edit = text('ckfiles-edit', '', { size: 16 });
    let editing = '';

    const load = async () => {
      const s = await guard(api, panel, () => api.get('ckfiles'));
      if (!s) return;
      panel.querySelector('h2').textContent = s.title;
      fill(programs, s.programs);
      fill(ignores, s.ignores);
      fill(times, s.times);
      id('maintime').value = s.maintime;
      id('addrs').value = s.addrs;
      id('email').checked = s.email;
      id('test').disabled = !s.testok;
    };
    // A change, then the lists as they now stand.
    const act = (name, body) => async () => {
      const r = await guard(api, panel, () => api.post(name, body()));
      if (r) await load();
      return r;
    };
    const stems = () => chosen(programs).map((l) => l.slice(0, 9));

    times.addEventListener('dblclick', () => {
      editing = times.value;
      edit.value = editing;
      edit.focus();
    });
    email.querySelector('input').addEventListener('change', async (e) => {
      const on = e.target.checked;
      const r = await guard(api, panel, () => api.post('ckfiles/email', { on }));
      if (!r) e.target.checked = !on;
      await load();
    });

    panel.body.append(
      el('div', { className: 'cols' },
        el('div', {},
          el('h3', { textContent: 'Programs' }), programs,
          row('Time', text('ckfiles-time', '(time)', { size: 8 })),
          el('div', {},
            b('Ignore', act('ckfiles/ignore', () => ({ stems: stems() })), 'ckfiles-ignore'),
            b('Special time', act('ckfiles/special', () => ({ stems: stems(), time: id('time').value })),
              'ckfiles-special'))),
        el('div', {},
          el('h3', { textContent: 'Ignored' }), ignores,
          b('Delete selected', act('ckfiles/delete', () => ({ list: 'ignores', entries: chosen(ignores) })),
            'ckfiles-delignores'),
          el('h3', { textContent: 'Special times (double-click to edit)' }), times,
          b('Delete selected', act('ckfiles/delete', () => ({ list: 'times', entries: chosen(times) })),
            'ckfiles-deltimes'),
          row('Edit time', edit,
            b('Save', act('ckfiles/edittime', () => ({ old: editing, textContent: edit.value })),
              'ckfiles-saveedit')))),
      row('Main check time', text('ckfiles-maintime', '', { size: 8 }),
        b('Save new time', act('ckfiles/maintime', () => ({ time: id('maintime').value })),
          'ckfiles-savetime')),
      email,
      row('Addresses (one a line)', el('textarea', { id: 'ckfiles-addrs', rows: 4, cols: 50 }),
        b('Save addrs', act('ckfiles/addrs', () => ({ addrs: id('addrs').value })), 'ckfiles-saveaddrs')),
      el('div', { id: 'ckfiles-result' }),
    );
    panel.buttons.append(
      b('Send test email', act('ckfiles/test', () => ({})), 'ckfiles-test'),
      b('Perform file check', async () => {
        const r = await act('ckfiles/perform', () => ({}))();
        if (r) id('result').textContent = `${r.missing} files missing`;
      }, 'ckfiles-perform'),
      b('Close window', () => panel.close(), 'ckfiles-close'),
    );
    await load();
  },
};
