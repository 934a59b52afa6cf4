// "Files/Transfers": the files on receiver window. Each line is a record of
// the files database; a double-click transfers it by hand, "Save as"
// transfers the selected file once to a path on the station machine.
import { el, row, text, radios, guard, load } from './fields.js';

export default {
  async open(api) {
    const [panel, first] = await load(api, 'Files on receiver', 'files', 'files', { open: '1' }, true);
    if (!first) return;
    const title = panel.querySelector('h2');
    const filter = radios('files-filter', first.filters.map((f) => [f, f]), first.filter);
    const hint = el('div', { id: 'files-hint', className: 'help' });
    const list = el('div', { id: 'files-list', className: 'scroll' });
    const path = text('files-saveas-path', '', { size: 60, maxLength: 1023 });
    const status = el('span', { id: 'files-status' });
    let picked = null; // the selected line: {ref, name}

    const saveas = api.button('Save as', async () => {
      if (!picked) return;
      const r = await guard(api, panel, () =>
        api.post('filessaveas', { ref: picked.ref, name: picked.name, path: path.value }));
      if (r) status.textContent = `${picked.name} queued to be saved as ${path.value}`;
    }, 'files-saveas');

    function draw(s) {
      title.textContent = s.title;
      hint.textContent = s.hint;
      picked = null;
      saveas.disabled = true;
      list.replaceChildren(...s.lines.map((l, i) => {
        const line = el('label', { className: 'line', id: `files-line-${i}`, textContent: l.text });
        line.addEventListener('click', () => {
          for (const x of list.querySelectorAll('.selected')) x.classList.remove('selected');
          line.classList.add('selected');
          picked = l;
          saveas.disabled = false;
          if (!path.value) path.value = `${s.dest}/`;
        });
        line.addEventListener('dblclick', async () => {
          const r = await guard(api, panel, () =>
            api.post('filestransfer', { ref: l.ref, name: l.name }));
          if (!r) return;
          status.textContent = r.queued ? `${l.name} queued` : '';
          draw(r);
        });
        return line;
      }));
    }
    filter.addEventListener('change', async () => {
      const r = await guard(api, panel, () => api.get('files', { filter: filter.value }));
      if (r) draw(r);
    });
    panel.body.append(row('Show status', filter), hint, list,
      row(`Save as (a path on this machine; .${first.defext} added without an extension)`, path));
    panel.buttons.append(status, saveas, api.button('Close', async () => {
      await guard(api, panel, () => api.post('filesclose'));
      panel.close();
    }, 'files-close'));
    draw(first);
  },
};
