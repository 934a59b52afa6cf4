// Every dialog of the menus: one import line each.
import mp2check from './mp2check.js';
import ckfiles from './ckfiles.js';
import indicators from './indicators.js';
import ftpsites from './ftpsites.js';
import ftpstatus from './ftpstatus.js';
import ftphourly from './ftphourly.js';
import plots from './plots.js';

export default [mp2check, ckfiles, indicators, ftpsites, ftpstatus, ftphourly, plots];
