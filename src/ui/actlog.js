// The activity list's reading aids: what each line's code means (a legend,
// and each line's tooltip), a search and an "errors only" filter.

// A line is "MM/DD hh:mm:ss CODE ...".
export const CODES = [
  ['rcvd', 'Received from the receiver: a new capture ("rcvd NAME new"), a list file, or an overlay ("rcvd oly")'],
  ['REPL', 'A capture whose transfer time has come: queued for delivery now'],
  ['repl', 'A capture the receiver recorded again (or a new chain spot): it will be delivered again'],
  ['replx', 'A capture marked as a replacement goes back to new'],
  ['misc', 'A capture without a transfer time, queued because misc transfers are on'],
  ['past', 'Too late for its transfer time: not delivered (or, for a new overlay, a custom program of an earlier day)'],
  ['xfer', 'Downloaded from the receiver and delivered under its local name'],
  ['comb', 'The parts of a multi-part program joined under its local name'],
  ['add', 'A chain segment added to its program'],
  ['oly', 'The overlay (liner) mixed into a custom program'],
  ['new', 'An overlay recorded ("new oly")'],
  ['updt', 'An overlay updated ("updt oly")'],
  ['redo', 'Delivered again: a new overlay or a new chain spot'],
  ['latr', 'A custom program to be redone with its new overlay when it is due'],
  ['chng', 'A rename change decided a recorded file again (Make changes retroactive)'],
  ['del', 'A file the receiver no longer has, taken off the list; "del oly": an overlay removed'],
  ['chain', 'A chained program: a segment missing or substituted, or a chain spot removed'],
  ['watch', 'The receiver\'s event stream started or closed; "new watch": a chained program waits for its segments'],
  ['deleting', 'A removed chained program\'s watches and segments deleted'],
  ['altxfer', 'An alternate custom transfer queued with its overlay'],
  ['dest', 'The daily clean-up of old files in the destination folder'],
  ['temp', 'The clean-up of the temporary folder'],
  ['FAIL', 'A download failed'],
  ['ERR', 'A failure, with the system\'s error number (numbered ones are also in System errors)'],
  ['ERROR', 'A failure, with the system\'s error number'],
  ['NEW', 'The receiver\'s mode changed ("NEW MODE")'],
  ['QUEUE', 'The transfer queue stopped'],
  ['bkup', 'The weekly backup: scheduled or inhibited'],
  ['total', 'A total refresh: every file is transferred again'],
  ['ftpq', 'A file queued for the support FTP upload'],
];
const MEANING = new Map(CODES);

export function codeof(line) {
  const m = /^\d\d\/\d\d \d\d:\d\d:\d\d (\S+)/.exec(line);
  return m ? m[1] : '';
}

export function iserror(line) {
  return ['ERR', 'ERROR', 'FAIL'].includes(codeof(line)) || /\bfailed\b/i.test(line);
}

const $ = (id) => document.getElementById(id);

function shown(line) {
  const q = $('activitysearch').value.trim().toLowerCase();
  return (!$('activityerrors').checked || iserror(line)) && (!q || line.toLowerCase().includes(q));
}

function count() {
  const all = $('activity').children;
  const filtered = $('activitysearch').value.trim() || $('activityerrors').checked;
  const n = [...all].filter((li) => !li.hidden).length;
  $('activitycount').textContent = filtered ? `${n} of ${all.length} lines` : '';
}

// A new line of the list: its tooltip and whether the filter shows it.
export function decorate(li) {
  const line = li.textContent;
  const what = MEANING.get(codeof(line));
  if (what) li.title = `${codeof(line)}: ${what}`;
  if (iserror(line)) li.classList.add('err');
  li.hidden = !shown(line);
}

export function refilter() {
  for (const li of $('activity').children) li.hidden = !shown(li.textContent);
  count();
}

export function wire() {
  $('activitylegend').replaceChildren(...CODES.flatMap(([code, what]) => {
    const dt = document.createElement('dt');
    dt.textContent = code;
    const dd = document.createElement('dd');
    dd.textContent = what;
    return [dt, dd];
  }));
  $('activitysearch').addEventListener('input', refilter);
  $('activityerrors').addEventListener('change', refilter);
}

export { count as recount };
