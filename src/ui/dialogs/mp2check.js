// "Check an mp2 file": a file on the receiver (through the check queue) or
// a file on this machine, its frames walked and the report shown.
import { el, row, text, select, fill, guard, byId } from './fields.js';

function pollresult(api, panel, id) {
  const bar = byId(panel, 'mp2check-progress');
  const state = byId(panel, 'mp2check-state');
  const report = byId(panel, 'mp2check-report');
  const step = async () => {
    if (!panel.isConnected) return;
    const r = await guard(api, panel, () => api.get('mp2result', { id }));
    if (!r) return;
    report.textContent = r.text;
    if (r.total > 0) {
      bar.max = r.total;
      bar.value = r.done;
    }
    if (r.state === 'done') {
      state.textContent = 'done';
      bar.value = bar.max;
      byId(panel, 'mp2check-run').disabled = false;
      return;
    }
    state.textContent = r.state + (r.ahead ? ` (${r.ahead} ahead)` : '');
    setTimeout(step, 300);
  };
  step();
}

export default {
  async open(api) {
    const panel = api.openDialog('Check an mp2 file');
    const where = select('mp2check-where', [
      { value: 'receiver', label: 'on the receiver' },
      { value: 'local', label: 'on this machine' },
    ]);
    const pick = select('mp2check-pick', []);
    const name = text('mp2check-name', '', { size: 60 });
    let files = { receiver: [], dest: [], temp: [] };
    const relist = () => {
      const opts = [{ value: '', label: '(pick a file)' }];
      if (where.value === 'receiver') opts.push(...files.receiver);
      else opts.push(...files.dest, ...files.temp);
      fill(pick, opts);
    };
    where.addEventListener('change', relist);
    pick.addEventListener('change', () => {
      if (pick.value) name.value = pick.value;
    });
    panel.body.append(
      row('File', where),
      row('Pick', pick),
      row('Name or path', name),
      row('Progress', el('progress', { id: 'mp2check-progress', max: 1, value: 0 }),
        el('span', { id: 'mp2check-state' })),
      el('pre', { id: 'mp2check-report', className: 'report' }),
    );
    const run = api.button('Check', async () => {
      const r = await guard(api, panel, () =>
        api.post('mp2check', { where: where.value, name: name.value }));
      if (!r) return;
      run.disabled = true;
      byId(panel, 'mp2check-report').textContent = '';
      pollresult(api, panel, r.id);
    }, 'mp2check-run');
    panel.buttons.append(run, api.button('Close', () => panel.close(), 'mp2check-close'));
    const got = await guard(api, panel, () => api.get('mp2files'));
    if (got) files = got;
    relist();
  },
};
