// The receiver's own web page and manual, each in a tab of its own, and the
// baselist request (its outcome comes as a message on every page).
export const webpage = {
  async open(api) {
    let url = '';
    let why = '';
    try {
      url = (await api.get('rcvrweb')).url;
    } catch (e) {
      why = e.message;
    }
    if (url) {
      window.open(url, '_blank', 'noopener');
      return;
    }
    const panel = api.openDialog("Receiver's web page");
    api.showError(panel, why || 'No receiver IP is set (System info).');
    panel.buttons.append(api.button('Close', () => panel.close(), 'rcvrweb-close'));
  },
};

export const manual = {
  open() {
    // Fetched from the receiver when the data folder lacks it.
    window.open('/api/manual', '_blank', 'noopener');
  },
};

export const baselist = {
  async open(api) {
    const panel = api.openDialog('Get baselist');
    panel.id = 'baselist';
    try {
      panel.body.textContent = (await api.post('baselist')).text;
    } catch (e) {
      api.showError(panel, e.message);
    }
    panel.buttons.append(api.button('Close', () => panel.close(), 'baselist-close'));
  },
};
