// "Rename files": the local name pattern and transfer time of each program,
// with a preview of the local name a pattern gives for a capture.
import { el, text, checkbox, load } from './fields.js';

const HELP = 'Local pattern codes: %m month, %d day, %y year, %w day (SU..SA), %3 day (Sun..Sat), '
  + '%n day 1-7, %z day 0-6, %j day of the year, %p part, %1 one-digit part. "x" = never transfer; '
  + 'empty or "none" = no rename. First 3 letters of lcl pattern will be used as cartchunk Category. '
  + 'Xfer time: hh:mm [dayoffset]; empty or "none" = no transfer time. Retroactive changes decide '
  + 'the files already received again.';

export default {
  async open(api) {
    const [panel, data] = await load(api, 'Rename files', 'renames', 'renames', { open: '1' }, true);
    if (!data) return;
    const filter = text('renames-filter', '', { placeholder: 'filter', size: 20 });
    const tbody = el('tbody', { id: 'renames-rows' });
    const table = el('table', { className: 'grid' },
      el('thead', {}, el('tr', {}, ...['Program', 'Rcvr pattern', 'Local pattern',
        'Xfer time [day]', ''].map((h) => el('th', { textContent: h })))), tbody);
    const capture = el('select', { id: 'renames-capture' });
    const preview = el('output', { id: 'renames-preview' });
    const status = el('span', { id: 'renames-status' });
    let current = null; // the row whose pattern the preview shows
    let curkey = null;

    const rowEl = (r, isnew) => {
      const tr = el('tr', { dataset: { key: r.key } });
      const key = isnew ? text('renames-newkey', '', { size: 14, maxLength: 31 })
        : el('span', { textContent: r.key });
      const pat = text(isnew ? 'renames-newpat' : '', r.pat, { className: 'pat', maxLength: 159 });
      const time = text(isnew ? 'renames-newtime' : '', r.time,
        { className: 'time', size: 10, maxLength: 31 });
      tr.keyOf = () => (isnew ? key.value.trim() : r.key);
      if (isnew) key.addEventListener('input', () => showPreview(tr));
      tr.pat = pat;
      tr.time = time;
      const del = api.button('Delete', () => {
        pat.value = '';
        time.value = '';
        r.pat = '';
        r.time = '';
        showPreview(tr);
      });
      // Edits live in the row's data, so a filter never loses them.
      pat.addEventListener('input', () => {
        r.pat = pat.value;
        showPreview(tr);
      });
      time.addEventListener('input', () => { r.time = time.value; });
      pat.addEventListener('focus', () => showPreview(tr));
      tr.append(el('td', { textContent: r.pgm }), el('td', {}, key), el('td', {}, pat),
        el('td', {}, time), el('td', {}, del));
      return tr;
    };

    const fillCaptures = (key) => {
      // Captures of this key first: those are the ones the pattern names.
      const keep = capture.value;
      const caps = [...data.captures].sort((a, b) => (b.key === key) - (a.key === key));
      capture.replaceChildren(...caps.map((c) => el('option', {
        value: c.name, textContent: c.key === key ? c.name : `${c.name} (${c.key})`,
      })));
      const same = caps.find((c) => c.key === key);
      capture.value = same && !caps.some((c) => c.name === keep && c.key === key) ? same.name
        : (keep || caps[0]?.name || '');
    };

    let seq = 0;
    const showPreview = async (tr) => {
      if (current !== tr || curkey !== tr.keyOf()) fillCaptures(tr.keyOf());
      current = tr;
      curkey = tr.keyOf();
      const mine = ++seq;
      if (!capture.value) {
        preview.textContent = 'No captures to preview with yet';
        return;
      }
      try {
        const r = await api.post('renamepreview', { capture: capture.value, pattern: tr.pat.value });
        if (mine !== seq) return;
        preview.classList.remove('error');
        preview.textContent = r.lclname + (r.note ? ` (${r.note})` : '');
      } catch (e) {
        if (mine !== seq) return;
        preview.classList.add('error');
        preview.textContent = e.message;
      }
    };
    capture.addEventListener('change', () => current && showPreview(current));

    const loaded = () => data.rows.forEach((r) => {
      r.pat0 = r.pat;
      r.time0 = r.time;
    });
    loaded();
    const render = () => {
      const f = filter.value.toLowerCase();
      tbody.replaceChildren(...data.rows.filter((r) => !f || r.key.toLowerCase().includes(f)
        || r.pgm.toLowerCase().includes(f) || r.pat.toLowerCase().includes(f))
        .map((r) => rowEl(r, false)));
      current = null;
    };
    filter.addEventListener('input', render);
    render();
    const newrow = rowEl({ pgm: '(new)', key: '', pat: '', time: '' }, true);
    const newbody = el('tbody', {}, newrow);
    table.append(newbody);
    fillCaptures('');

    const retro = checkbox('renames-retro', 'Make changes retroactive', false);
    panel.body.append(el('p', { className: 'help', textContent: HELP }), filter,
      el('div', { className: 'scroll' }, table),
      el('div', { className: 'field' }, el('label', { htmlFor: 'renames-capture',
        textContent: 'Preview with capture' }), capture, ' → ', preview),
      retro);

    const save = api.button('Save', async () => {
      api.showError(panel, '');
      status.textContent = '';
      // Every row as shown; tvx-xfer saves the ones that changed.
      // The rows that changed (tvx-xfer compares again with its tables).
      const rows = data.rows.filter((r) => r.pat !== r.pat0 || r.time !== r.time0)
        .map((r) => ({ key: r.key, pat: r.pat.trim(), time: r.time.trim() }));
      if (newrow.keyOf()) {
        rows.push({ key: newrow.keyOf(), pat: newrow.pat.value.trim(),
          time: newrow.time.value.trim() });
      }
      save.disabled = true;
      try {
        const r = await api.post('renamesave', {
          rows, retro: panel.querySelector('#renames-retro').checked,
        });
        data.rows = r.rows;
        loaded();
        render();
        newrow.querySelectorAll('input').forEach((i) => { i.value = ''; });
        status.textContent = `${r.changed} change${r.changed === 1 ? '' : 's'} saved`;
      } catch (e) {
        api.showError(panel, e.message);
      } finally {
        save.disabled = false;
      }
    }, 'renames-save');
    panel.buttons.append(status, save, api.button('Close', () => panel.close(), 'renames-close'));
  },
};
