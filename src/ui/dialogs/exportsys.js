// "Export system info": the browser saves the export file; a refusal shows
// in a panel.
import { download, frombase64 } from './fields.js';

export default {
  async open(api) {
    try {
      const r = await api.get('exportsys');
      download(r.name, frombase64(r.data));
    } catch (e) {
      const panel = api.openDialog('Export system info');
      api.showError(panel, e.message);
      panel.buttons.append(api.button('Close', () => panel.close(), 'exportsys-close'));
    }
  },
};
