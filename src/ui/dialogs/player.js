// "Play any file / Edit Tmaps": play a receiver capture on an output or a
// Tmap, stop it, and change and save the receiver's Tmaps. Every answer
// carries the whole window, which is drawn again from it.
import { el, row, select, checkbox, fill, guard, load } from './fields.js';

export default {
  async open(api) {
    const [panel, first] = await load(api, 'Play any file / Edit Tmaps', 'player', 'player', {}, true);
    if (!first) return;
    const notice = el('div', { id: 'player-notice', className: 'help' });
    const files = select('player-file', [], undefined, true);
    const to = el('span', { id: 'player-to', className: 'radios' });
    const lists = el('div', { className: 'cols' });
    const arm = checkbox('player-arm', 'Arm TMAP7 - must be armed before use', false);
    const html = checkbox('player-html', 'HTML mode', false);
    const send = async (name, body = {}) => {
      const r = await guard(api, panel, () => api.post(name, body));
      if (r) draw(r);
      return r;
    };
    const tmaps = [];
    for (let n = 0; n < 16; n++) {
      const s = select(`player-tmap-${n + 1}`, first.values.map((v, k) => ({ value: k, label: v })));
      s.addEventListener('change', () => send('tmapchange', { n, value: Number(s.value) }));
      tmaps.push(s);
      lists.append(row(first.tmaps[n], s));
    }
    const buttons = {
      play: api.button('Play', () => {
        const output = to.querySelector('input:checked')?.value;
        send('playerplay', { file: files.value, output: output || '' });
      }, 'player-play'),
      stop: api.button('Stop', () => send('playerstop'), 'player-stop'),
      save: api.button('Save Tmaps', () => send('tmapsave'), 'player-save'),
      original: api.button('Original values', () => send('tmaporiginal'), 'player-original'),
      default: api.button('Default values', () => send('tmapdefault'), 'player-default'),
    };
    html.querySelector('input').addEventListener('change', (e) =>
      send('playerhtml', { on: e.target.checked }));
    arm.querySelector('input').disabled = true; // the receiver's state, as read

    function draw(s) {
      notice.textContent = s.notice;
      const pick = files.value;
      fill(files, s.files);
      files.value = pick;
      const chosen = to.querySelector('input:checked')?.value;
      const choices = [...s.outputs.map((o) => [o.code, o.name]),
        ...s.tmaps.map((t, n) => [t, t, n >= s.count])];
      to.replaceChildren(...choices.map(([v, label, off]) => el('label', {},
        el('input', { type: 'radio', name: 'player-to', id: `player-to-${v}`, value: v,
          checked: v === chosen, disabled: !!off }), ' ' + label)));
      tmaps.forEach((sel, n) => {
        sel.disabled = !s.editing || n >= s.count;
        if (s.cur[n] < 6) sel.value = String(s.cur[n]);
        else sel.selectedIndex = -1;
      });
      arm.querySelector('input').checked = s.arm;
      html.querySelector('input').checked = s.html;
      buttons.save.disabled = !s.saveon;
      buttons.original.disabled = !s.origon;
      buttons.default.disabled = !s.editing;
    }
    panel.body.append(notice, row('File', files), row('Play on', to), arm, html, lists);
    panel.buttons.append(buttons.play, buttons.stop, buttons.save, buttons.original, buttons.default,
      api.button('Close', async () => {
        await guard(api, panel, () => api.post('playerclose'));
        panel.close();
      }, 'player-close'));
    draw(first);
  },
};
