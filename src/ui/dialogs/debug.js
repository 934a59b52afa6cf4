// "Debug window": the debug options and their action buttons.
import { el, row, text, checkbox, radios, load } from './fields.js';

export default {
  async open(api) {
    const [panel, d] = await load(api, 'Debug window', 'debug', 'debug');
    if (!d) return;
    const timeout = text('debug-timeout', d.timeout, { size: 8, maxLength: 15 });
    const from = radios('debug-from', [['file', 'update file time'], ['now', 'now']],
      d.fromnow ? 'now' : 'file');
    const clean = radios('debug-clean', [['daily', 'Daily'], ['hourly', 'Hourly']],
      d.hourly ? 'hourly' : 'daily');
    const cont = checkbox('debug-continuity',
      'Email support about continuity errors without bad blocks', d.continuity);
    const label = el('span', { id: 'debug-queuelabel', textContent: d.queuelabel });
    const out = el('pre', { id: 'debug-output', className: 'report', hidden: true });

    const act = (name, action, id) => api.button(name, async () => {
      api.showError(panel, '');
      try {
        const r = await api.post('debugaction', { action });
        if (r.queuelabel) label.textContent = r.queuelabel;
        if (r.text) {
          out.textContent = r.text;
          out.hidden = false;
        }
      } catch (e) {
        api.showError(panel, e.message);
      }
    }, id);

    panel.body.append(
      row('Update time-out (minutes, or hours with h)', timeout), el('div', {}, from),
      el('div', {}, 'Clean temp files: ', clean), cont,
      el('div', { className: 'actions' },
        act('Print queue', 'printqueue', 'debug-printqueue'),
        act('Pause queue', 'pausequeue', 'debug-pausequeue'), ' ', label),
      el('div', { className: 'actions' }, 'Play tone: ',
        act('On', 'toneon', 'debug-toneon'), act('Off', 'toneoff', 'debug-toneoff'),
        act('Reset runtimes', 'resetruntimes', 'debug-resetruntimes'),
        act('Make an error', 'makeerror', 'debug-makeerror'),
        act('Save filesdb', 'savefilesdb', 'debug-savefilesdb')),
      el('div', { className: 'actions' },
        act('Load previous revision of tvx-xfer', 'previous', 'debug-previous'),
        act('Re-load this revision of tvx-xfer', 'reload', 'debug-reload')),
      out);

    const save = api.button('Save', async () => {
      api.showError(panel, '');
      try {
        await api.post('debug', {
          timeout: timeout.value,
          fromnow: from.value === 'now',
          hourly: clean.value === 'hourly',
          continuity: panel.querySelector('#debug-continuity').checked,
        });
        panel.close();
      } catch (e) {
        api.showError(panel, e.message);
      }
    }, 'debug-save');
    panel.buttons.append(save, api.button('Cancel', () => panel.close(), 'debug-cancel'));
  },
};
