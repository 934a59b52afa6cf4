// Every dialog of the menus: one import line each.
import sysinfo from './sysinfo.js';
import debug from './debug.js';
import syserrs from './syserrs.js';
import renames from './renames.js';
import refreshren from './refreshren.js';
import altxfer from './altxfer.js';
import mp2check from './mp2check.js';
import ckfiles from './ckfiles.js';
import indicators from './indicators.js';
import ftpsites from './ftpsites.js';
import ftpstatus from './ftpstatus.js';
import ftphourly from './ftphourly.js';
import plots from './plots.js';

export default [
  sysinfo, debug, syserrs, renames, refreshren, altxfer,
  mp2check, ckfiles, indicators, ftpsites, ftpstatus, ftphourly, plots,
];
