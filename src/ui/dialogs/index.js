// Every dialog of the menus: its title, its menu and its module, which is
// loaded when the dialog is first opened so the main page loads only itself.
export default [
  { title: 'System info', menu: 'Settings', load: () => import('./sysinfo.js') },
  { title: 'Debug window', menu: 'Tools', load: () => import('./debug.js') },
  { title: 'System errors', menu: 'View', load: () => import('./syserrs.js') },
  { title: 'Rename files', menu: 'Settings', load: () => import('./renames.js') },
  { title: 'Refresh renames', menu: 'Settings', load: () => import('./refreshren.js') },
  { title: 'Alternate custom xfers', menu: 'Tools', load: () => import('./altxfer.js') },
  { title: 'Play any file / Edit Tmaps', menu: 'Tools', load: () => import('./player.js') },
  { title: 'Files/Transfers', menu: 'View', load: () => import('./files.js') },
  { title: 'Check an mp2 file', menu: 'Tools', load: () => import('./mp2check.js') },
  { title: 'Explore log files', menu: 'View', load: () => import('./logfiles.js') },
  { title: 'View misc files on rcvr', menu: 'View', load: () => import('./miscfiles.js') },
  { title: "Receiver's web page", menu: 'Help', load: async () => ({ default: (await import('./rcvrlinks.js')).webpage }) },
  { title: 'Receiver Manual (pdf)', menu: 'Help', load: async () => ({ default: (await import('./rcvrlinks.js')).manual }) },
  { title: 'Get baselist', menu: 'Tools', load: async () => ({ default: (await import('./rcvrlinks.js')).baselist }) },
  { title: 'Manage file checker', menu: 'Tools', load: () => import('./ckfiles.js') },
  { title: 'Manage status indicators', menu: 'Settings', load: () => import('./indicators.js') },
  { title: 'FTP sites', menu: 'FTP', load: () => import('./ftpsites.js') },
  { title: 'FTP status', menu: 'FTP', load: () => import('./ftpstatus.js') },
  { title: 'FTP hourly', menu: 'FTP', load: () => import('./ftphourly.js') },
  { title: 'Plots', menu: 'View', load: () => import('./plots.js') },
  { title: 'Export system info', menu: 'File', load: () => import('./exportsys.js') },
  { title: 'Import system info', menu: 'File', load: () => import('./importsys.js') },
  { title: 'Approved programs', menu: 'View', load: () => import('./approved.js') },
  { title: 'Rss feed', menu: 'View', load: () => import('./rss.js') },
  { title: 'XDS receiver', menu: 'Tools', load: () => import('./xds.js') },
  { title: 'Upload a report to rcvr', menu: 'Tools', load: () => import('./reports.js') },
  {
    title: 'Email a report to support',
    menu: 'Tools',
    load: () => import('./reports.js').then((m) => ({ default: m.email })),
  },
  { title: 'FTP file to support', menu: 'FTP', load: () => import('./ftpsupport.js') },
  { title: 'Receiver playlist', menu: 'Settings', load: () => import('./playlist.js') },
  { title: 'Name-change window', menu: 'Tools', load: () => import('./namechg.js') },
];

// Commands that a dialog of the menus already offers (or the queue list,
// for "Move to top"): the menus list the dialog only.
export const covered = new Set([
  'System errs', 'Look up an error number', 'Move to top', 'Rename', 'Transfer time',
  'ftp status', 'ftp hourly', 'add site', 'add program', 'update site', 'Status emails',
  'Export system info', 'Import system info', 'Show approved programs',
  'Upload a report to rcvr', 'Email a report to support', 'FTP file to support',
  'Rss feed', 'Rss item', 'Rss refresh interval', 'Rss refresh now', 'Rss rebuild data', 'Rss log',
  'Rss close', 'XDS report',
  'Explore log files', 'View misc files on rcvr', "Receiver's web page", 'Receiver Manual (pdf)',
  'Get baselist',
]);

// The commands that take a value have a dialog of their own (cmdforms.js,
// loaded when one is first opened).
export const withform = new Set(['Enable misc transfers', 'Pause queue', 'Option', 'Output type',
  'Destination dir', 'accept hostkey', 'download site file', 'Cleanup dest folder',
  'Show http headers', 'Upload a report to rcvr', 'Email a report to support', 'FTP file to support',
  'mp2check a file', 'UI updates']);
export const loadforms = () => import('./cmdforms.js');
