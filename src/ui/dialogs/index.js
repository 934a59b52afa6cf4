// Every dialog of the menus: one import line each.
import sysinfo from './sysinfo.js';
import debug from './debug.js';
import syserrs from './syserrs.js';
import renames from './renames.js';
import refreshren from './refreshren.js';
import altxfer from './altxfer.js';

export default [sysinfo, debug, syserrs, renames, refreshren, altxfer];
