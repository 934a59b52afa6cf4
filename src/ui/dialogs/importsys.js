// "Import system info": an export file chosen in the browser is uploaded
// and imported; the lines the import wrote (or its refusal) are shown.
import { el, row, guard, byId, tobase64 } from './fields.js';

// One byte more than an export may hold: the station refuses a longer file.
const EXPORT_MAX = 65536;

export default {
  async open(api) {
    const panel = api.openDialog('Select file to import');
    panel.id = 'importsys';
    const report = el('pre', { id: 'importsys-report', className: 'report' });
    const file = el('input', { type: 'file', id: 'importsys-file', accept: '.txt,text/plain' });
    const go = async () => {
      const f = file.files[0];
      if (!f) return api.showError(panel, 'Choose a file first');
      report.textContent = '';
      const data = await tobase64(f.slice(0, EXPORT_MAX + 1));
      const r = await guard(api, panel, () => api.post('importsys', { name: f.name, data }));
      if (r) report.textContent = r.report.replace(/\r/g, '');
    };
    panel.body.append(row('Export file', file), report);
    panel.buttons.append(api.button('Import', go, 'importsys-import'),
      api.button('Close', () => panel.close(), 'importsys-close'));
    byId(panel, 'importsys-file').focus();
  },
};
