// The first-start wizard, the page of a fresh installation: an export file
// from this browser's disk, from the receiver or from the backup site, looked
// at and imported; or the receiver's serial number, IP and destination folder
// typed in. Every button is one request; the answer is the wizard's state,
// which the panel shows (its status and message lines, and one pane).
import * as api from '/api.js';
import { el, row, text, guard, byId, tobase64 } from './fields.js';

const EXPORT_MAX = 65536;
const START = 0, BACKUPSN = 1, RECEIVER = 2, INFO = 3, BACKUPS = 4, MANUAL = 5;

const panel = api.openDialog('Telvox UI initial startup');
panel.id = 'firststart';
panel.classList.add('wide');
const status = el('pre', { id: 'firststart-status' });
const message = el('div', { id: 'firststart-msg', className: 'error', role: 'alert' });
const pane = el('div', { id: 'firststart-pane' });
const help = el('p', {
  id: 'firststart-help', className: 'help', hidden: true,
  textContent: 'A fresh installation can take its settings, renames and timed transfers from '
    + 'an export file: one saved with "Export system info", the EXPORT.TXT the program keeps '
    + 'on its receiver, or a weekly backup on the backup site (backup_ftp_host in '
    + 'tvx-xfer.conf). Or type in the receiver\'s serial number and IP address and the folder '
    + 'the audio files go into.',
});
panel.body.append(status, message, pane, help);

let state = null;

async function send(body) {
  const r = await guard(api, panel, () => api.post('firststart', body));
  if (r) show(r);
  return r;
}

function field(id, label, value) {
  return row(label, text(`firststart-${id}`, value));
}
const val = (id) => byId(panel, `firststart-${id}`).value;
const back = () => api.button('Back to start', () => send({ action: 'start' }), 'firststart-back');

// Date, Saved by, the editable serial number, IP and folder, the renames.
function information(s) {
  const i = s.info || { date: '--', savedby: '--', sn: '--', ip: '--', dest: '', nrenames: '--', renames: '' };
  const ok = api.button('Import', () => send({
    action: 'import', sn: val('infosn'), ip: val('infoip'), dest: val('infodest'),
  }), 'firststart-import');
  ok.disabled = !s.importok;
  return [
    row('Date:', el('output', { id: 'firststart-date', value: i.date })),
    row('Saved by:', el('output', { id: 'firststart-savedby', value: i.savedby })),
    field('infosn', 'Serial #:', s.info ? i.sn : ''),
    field('infoip', 'Rcvr IP:', s.info ? i.ip : ''),
    field('infodest', 'Destination folder:', s.info ? i.dest : ''),
    row('Renames:', el('output', { id: 'firststart-nrenames', value: String(i.nrenames) })),
    el('pre', { id: 'firststart-renames', className: 'report', textContent: i.renames.replace(/\r/g, '') }),
    el('div', { className: 'actions' }, ok, back()),
  ];
}

function start() {
  const file = el('input', { type: 'file', id: 'firststart-file', accept: '.txt,text/plain', hidden: true });
  file.addEventListener('change', async () => {
    const f = file.files[0];
    if (!f) return;
    const data = await tobase64(f.slice(0, EXPORT_MAX + 1));
    await send({ action: 'disk', name: f.name, data });
  });
  const choice = (label, id, fn) => el('div', {}, api.button(label, fn, `firststart-${id}`));
  return [
    file,
    choice('Browse for an export file on my disk', 'disk', () => {
      status.textContent = "Let's find that file";
      file.click();
    }),
    choice('Look for an export file on my receiver', 'receiver', () => send({ action: 'choose', mode: 2 })),
    choice('Look for an export file on Telvox backup site', 'backup', () => send({ action: 'choose', mode: 1 })),
    choice('Manually enter information', 'manual', () => send({ action: 'choose', mode: 5 })),
  ];
}

// A search can take a while (the receiver is tried for half a minute): the
// buttons wait with it.
async function busy(body) {
  for (const b of panel.querySelectorAll('button')) b.disabled = true;
  const r = await send(body);
  for (const b of panel.buttons.querySelectorAll('button')) b.disabled = false;
  if (!r && state) show(state); // refused: the pane as it was
}

function backups(s) {
  const list = el('select', { id: 'firststart-backups', size: 8 });
  list.append(el('option', { value: '', textContent: 'Select an export file to view', disabled: true }));
  s.backups.forEach((b, i) => list.append(el('option', { value: String(i), textContent: b })));
  list.addEventListener('change', () => {
    if (list.value !== '') busy({ action: 'view', index: Number(list.value) });
  });
  return [
    el('pre', { id: 'firststart-text', className: 'report', textContent: s.text.replace(/\r/g, '') }),
    list,
    ...information(s),
  ];
}

function show(s) {
  state = s;
  status.textContent = s.status.replace(/\r/g, '');
  message.textContent = s.msg.replace(/\r/g, '');
  if (s.result === 1) return done('The settings are taken over: tvx-xfer is starting...', true);
  if (s.result === 0) return done('Cancelled: tvx-xfer has ended without setting anything up.', false);
  let parts = [];
  if (s.pane === START) parts = start();
  else if (s.pane === BACKUPSN) {
    parts = [field('sn', 'Serial number', s.sn), el('div', { className: 'actions' },
      api.button('Ok', () => busy({ action: 'backup', sn: val('sn') }), 'firststart-ok'), back())];
  } else if (s.pane === RECEIVER) {
    parts = [field('sn', 'Serial number', s.sn), field('ip', 'IP address', s.ip),
      el('div', { className: 'actions' },
        api.button('Ok', () => busy({ action: 'receiver', sn: val('sn'), ip: val('ip') }), 'firststart-ok'),
        back())];
  } else if (s.pane === INFO) parts = information(s);
  else if (s.pane === BACKUPS) parts = backups(s);
  else if (s.pane === MANUAL) {
    parts = [field('sn', 'Serial number', s.sn), field('ip', 'IP address', s.ip),
      field('dest', 'Choose a folder to download Telvox audio files into', s.dest),
      el('div', { className: 'actions' }, api.button('Ok', () => send({
        action: 'manual', sn: val('sn'), ip: val('ip'), dest: val('dest'),
      }), 'firststart-ok'), back())];
  }
  pane.replaceChildren(...parts);
  panel.dataset.pane = String(s.pane);
}

// The wizard has ended: the page waits for the main window, or stays.
async function done(text, going) {
  pane.replaceChildren();
  panel.buttons.replaceChildren();
  status.textContent = text;
  panel.dataset.pane = going ? 'done' : 'cancelled';
  if (!going) return;
  for (;;) {
    await new Promise((ok) => setTimeout(ok, 500));
    try {
      const r = await fetch('/api/state');
      const body = await r.json();
      if (r.ok && !body.wizard) break;
    } catch {
      // the program is still starting
    }
  }
  location.href = '/';
}

panel.buttons.append(
  api.button('Help', () => { help.hidden = !help.hidden; }, 'firststart-helpbutton'),
  api.button('Cancel', () => send({ action: 'cancel' }), 'firststart-cancel'));
guard(api, panel, () => api.get('firststart')).then((s) => s && show(s));
