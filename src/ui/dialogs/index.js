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
  { title: 'Manage file checker', menu: 'Tools', load: () => import('./ckfiles.js') },
  { title: 'Manage status indicators', menu: 'Settings', load: () => import('./indicators.js') },
  { title: 'FTP sites', menu: 'FTP', load: () => import('./ftpsites.js') },
  { title: 'FTP status', menu: 'FTP', load: () => import('./ftpstatus.js') },
  { title: 'FTP hourly', menu: 'FTP', load: () => import('./ftphourly.js') },
  { title: 'Plots', menu: 'View', load: () => import('./plots.js') },
  { title: 'Export system info', menu: 'File', load: () => import('./exportsys.js') },
  { title: 'Import system info', menu: 'File', load: () => import('./importsys.js') },
  { title: 'Approved programs', menu: 'View', load: () => import('./approved.js') },
];
