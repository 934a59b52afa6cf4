// The dialogs of the main window's commands that take a value: each shows
// its controls filled with the current values, runs the command as the
// control socket would, and shows a refusal beside the field it is about.
import { el, row, text, radios, select, checkbox, fielderror, load, guard } from './fields.js';

// Runs the command line for a dialog. Resolves to {out} when it was done,
// or {refused} with the text to show beside the field.
export async function attempt(api, line) {
  try {
    const r = await api.post('command', { line, inline: true });
    const out = (r.out || '').trim();
    if (r.refused) return { refused: r.refused, out };
    if (/^(refused|ERROR)\b/.test(out)) return { refused: out.replace(/^refused: /, ''), out };
    return { out };
  } catch (e) {
    return { refused: e.message };
  }
}

// A panel with OK and Cancel; ok() resolves true when the panel may close.
function form(api, title, id, ok) {
  const p = api.openDialog(title);
  p.id = id;
  const go = api.button('OK', async () => {
    go.disabled = true;
    try {
      if (await ok()) p.close();
    } finally {
      go.disabled = false;
    }
  }, `${id}-ok`);
  p.buttons.append(go, api.button('Cancel', () => p.close(), `${id}-cancel`));
  // Enter in a one-line field is OK.
  p.body.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && e.target.matches('input[type=text], input[type=number]')) go.click();
  });
  return p;
}

function onoff(api, ctx, name, id, label, on) {
  const p = form(api, name, id, async () => {
    fielderror(sw, '');
    const r = await attempt(api, `${name} ${sw.checked ? 'on' : 'off'}`);
    if (r.refused) {
      fielderror(sw, r.refused);
      return false;
    }
    ctx.say(r.out);
    return true;
  });
  const sw = el('input', { type: 'checkbox', id: `${id}-on`, checked: on, role: 'switch' });
  p.body.append(el('div', { className: 'field' }, el('label', { htmlFor: sw.id, textContent: label }), sw));
}

async function options(api, ctx) {
  const [p, s] = await load(api, 'Options', 'options', 'sysinfo');
  if (!s) return;
  const boxes = el('div', { className: 'options' });
  // Labels that lean on a neighbouring field in System info.
  const alone = {
    normalize: 'Normalize (to the percentage in System info)',
    '1sec-presilence': '1sec pre-silence (else .5)',
  };
  for (const o of s.options)
    boxes.append(el('div', {}, checkbox(`options-${o.name}`, alone[o.name] || o.label.trim(), o.on)));
  p.body.append(boxes);
  const CUTIDS = ['nocutid', 'fileiscutid', 'alwayscutid', 'catcutid'];
  const box = (o) => p.querySelector(`#options-${CSS.escape(o.name)}`);
  const go = api.button('OK', async () => {
    const cutids = CUTIDS.map((n) => p.querySelector(`#options-${n}`)).filter((b) => b?.checked);
    for (const o of s.options) fielderror(box(o), '');
    if (cutids.length > 1)
      return fielderror(cutids[cutids.length - 1], 'Choose one cutID option (or none for the default cutID)');
    const changed = s.options.filter((o) => box(o).checked !== o.on);
    // Offs first: one cutID choice is cleared before another is set.
    changed.sort((a, b) => Number(!a.on) - Number(!b.on));
    for (const o of changed) {
      const b = box(o);
      const r = await attempt(api, `Option ${o.name} ${b.checked ? 'on' : 'off'}`);
      if (r.refused) return fielderror(b, r.refused);
      o.on = b.checked;
      ctx.say(r.out);
    }
    p.close();
  }, 'options-ok');
  p.buttons.append(go, api.button('Cancel', () => p.close(), 'options-cancel'));
}

async function outtype(api, ctx) {
  const [p, s] = await load(api, 'Output type', 'outtype', 'sysinfo');
  if (!s) return;
  const choice = radios('outtype-choice', s.outtypes.map((n, i) => [String(i), n]), String(s.outtype));
  p.body.append(el('div', { className: 'field' }, choice));
  p.buttons.append(api.button('OK', async () => {
    const r = await attempt(api, `Output type ${choice.value}`);
    if (r.refused) return fielderror(choice, r.refused);
    ctx.say(r.out);
    p.close();
  }, 'outtype-ok'), api.button('Cancel', () => p.close(), 'outtype-cancel'));
}

// "Show http headers" turns the flag over: the switch shows where it is.
async function showhttp(api, ctx) {
  const [p, s] = await load(api, 'Show http headers', 'httpform', 'sysinfo');
  if (!s) return;
  const sw = el('input', { type: 'checkbox', id: 'httpform-on', checked: s.flags.showhttp, role: 'switch' });
  p.body.append(el('div', { className: 'field' },
    el('label', { htmlFor: sw.id, textContent: 'Show the receiver\'s http headers on the console' }), sw));
  p.buttons.append(api.button('OK', async () => {
    if (sw.checked !== s.flags.showhttp) {
      const r = await attempt(api, 'Show http headers');
      if (r.refused) return fielderror(sw, r.refused);
      ctx.say(r.out);
    }
    p.close();
  }, 'httpform-ok'), api.button('Cancel', () => p.close(), 'httpform-cancel'));
}

// The destination folder: a path on the station's machine (the browser's
// own folder chooser knows only the browser's machine).
export function destdir(api, ctx) {
  const p = form(api, 'Choose a folder to download Telvox audio files into', 'destform', async () => {
    fielderror(f, '');
    const r = await attempt(api, `Destination dir ${f.value.trim()}`);
    if (r.refused) {
      fielderror(f, r.refused);
      return false;
    }
    ctx.say(r.out);
    return true;
  });
  const f = text('destform-folder', ctx.dest(), { size: 50 });
  p.body.append(row('Destination folder (a full path on the station)', f));
}

function hostkey(api, ctx) {
  const p = form(api, 'Accept a site\'s host key', 'hostkey', async () => {
    fielderror(host, '');
    fielderror(port, '');
    const h = host.value.trim();
    if (!h || /\s/.test(h)) {
      fielderror(host, 'Give the host name or address');
      return false;
    }
    if (port.value && !/^\d{1,5}$/.test(port.value)) {
      fielderror(port, 'A port is a number from 1 to 65535');
      return false;
    }
    const r = await attempt(api, `accept hostkey ${h}${port.value ? ':' + port.value : ''}`);
    if (r.refused || /not accepted/.test(r.out)) {
      fielderror(host, r.refused || r.out);
      return false;
    }
    ctx.say(r.out);
    return true;
  });
  const host = text('hostkey-host', '', { size: 30 });
  const port = text('hostkey-port', '22', { size: 6, inputMode: 'numeric' });
  p.body.append(row('SFTP host', host), row('Port', port));
}

async function download(api, ctx) {
  const [p, s] = await load(api, 'Download a site\'s file', 'sitefile', 'ftpsites');
  if (!s) return;
  const site = select('sitefile-site', s.sites.map((x) => x.name));
  const remote = text('sitefile-remote', '', { size: 40 });
  const local = text('sitefile-local', '', { size: 40 });
  p.body.append(row('Site', site), row('File on the site', remote),
    row('Save as (a full path on the station)', local));
  p.buttons.append(api.button('Download', async () => {
    for (const f of [site, remote, local]) fielderror(f, '');
    if (!site.value) return fielderror(site, 'There are no FTP sites yet');
    const [from, to] = [remote.value.trim(), local.value.trim()];
    for (const [f, v] of [[remote, from], [local, to]])
      if (!v || /\s/.test(v)) return fielderror(f, 'A path without blanks is needed');
    if (!to.startsWith('/')) return fielderror(local, 'A full path (beginning with /) is needed');
    const r = await attempt(api, `download site file ${site.value} ${from} ${to}`);
    if (r.refused || /failed/.test(r.out)) return fielderror(site, r.refused || r.out);
    ctx.say(r.out);
    p.close();
  }, 'sitefile-ok'), api.button('Cancel', () => p.close(), 'sitefile-cancel'));
}

// The old files of the destination folder, chosen one by one or all.
async function cleanup(api, ctx) {
  const p = api.openDialog('Cleanup dest folder');
  p.id = 'cleanup';
  const list = el('div', { id: 'cleanup-list', className: 'scroll' });
  const status = el('p', { id: 'cleanup-status' });
  p.body.append(status, list);
  const show = async () => {
    const r = await guard(api, p, () => api.command('Cleanup dest folder'));
    if (!r) return;
    const lines = r.out.trim().split('\n');
    status.textContent = lines.shift();
    list.replaceChildren(...lines.map((l, i) => {
      const name = l.replace(/^\d\d\/\d\d [ \d]\d:\d\d +\d+M {2}/, '');
      const box = el('input', { type: 'checkbox', id: `cleanup-${i}`, value: name });
      return el('label', { className: 'line' }, box, ' ' + l);
    }));
  };
  const del = async (names) => {
    let freed = 0;
    for (const n of names) {
      const r = await guard(api, p, () => api.command(`Cleanup dest folder delete ${n}`));
      if (!r) break;
      freed += parseInt(r.out, 10) || 0;
    }
    ctx.say(`${freed} Mb freed`);
    await show();
  };
  p.buttons.append(
    api.button('Delete selected', () => del([...list.querySelectorAll('input:checked')].map((b) => b.value)),
      'cleanup-delete'),
    api.button('Delete all', () => del(['all']), 'cleanup-all'),
    api.button('Close', () => p.close(), 'cleanup-close'));
  await show();
}

// A report handed to the remote request interpreter: the kinds as choices;
// the activity log and the FTP log may be sent several at once (months or
// files back).
const REPORTS = {
  upload: ['activity', 'debug', 'export', 'ftpexport', 'namechglog', 'altrpt', 'chainsrpt', 'ckqueue'],
  email: ['activity', 'debug', 'export', 'db', 'ftpexport', 'ftplog', 'namechglog', 'altrpt',
    'chainsrpt', 'ckqueue'],
};

function report(api, ctx, name, id, kinds, counted) {
  const p = form(api, name, id, async () => {
    fielderror(kind, '');
    fielderror(n, '');
    if (!kind.value) {
      fielderror(kind, 'Choose a report');
      return false;
    }
    const many = counted && ['activity', 'ftplog'].includes(kind.value) && n.value.trim();
    if (many && !/^\d{1,3}$/.test(n.value.trim())) {
      fielderror(n, 'A whole number');
      return false;
    }
    const r = await attempt(api, `${name} ${kind.value}${many ? ` ${n.value.trim()}` : ''}`);
    if (r.refused) {
      fielderror(kind, r.refused);
      return false;
    }
    ctx.say(r.out);
    return true;
  });
  const kind = radios(`${id}-kind`, kinds.map((k) => [k, k]), '');
  const n = text(`${id}-count`, '', { size: 4, inputMode: 'numeric' });
  p.body.append(el('div', { className: 'field' }, kind));
  if (counted) p.body.append(row('How many (activity: months, ftplog: files)', n));
}

// A receiver file, picked from those the program knows or typed.
async function rcvrfile(api, ctx, name, id, label) {
  const [p, s] = await load(api, name, id, 'mp2files');
  if (!s) return;
  const list = el('datalist', { id: `${id}-names` },
    ...s.receiver.map((n) => el('option', { value: n })));
  const f = text(`${id}-name`, '', { size: 40, maxLength: 31 });
  f.setAttribute('list', list.id);
  p.body.append(row(label, f), list);
  const status = el('pre', { id: `${id}-status`, className: 'report' });
  if (name === 'FTP file to support') {
    // The files already waiting for the upload.
    const r = await guard(api, p, () => api.command(name));
    status.textContent = r ? r.out.trim() : '';
    p.body.append(status);
  }
  p.buttons.append(api.button('OK', async () => {
    fielderror(f, '');
    const v = f.value.trim();
    if (!v || /\s/.test(v)) return fielderror(f, 'Pick or type a receiver file name (no blanks)');
    const r = await attempt(api, `${name} ${v}`);
    if (r.refused || /QUEUE FULL/.test(r.out)) return fielderror(f, r.refused || r.out);
    ctx.say(r.out.split('\n')[0]);
    p.close();
  }, `${id}-ok`), api.button('Cancel', () => p.close(), `${id}-cancel`));
}

// The installers the receiver holds, one to choose.
async function uiupdates(api, ctx) {
  const p = api.openDialog('Update UI');
  p.id = 'uiupdates';
  const r = await guard(api, p, () => api.command('UI updates'));
  const lines = r ? r.out.trim().split('\n') : [];
  const items = lines.filter((l) => /^\d+: /.test(l)).map((l) => [l.replace(/:.*/, ''), l.replace(/^\d+: /, '')]);
  const choice = radios('uiupdates-choice', items, '');
  p.body.append(el('p', { textContent: lines.filter((l) => !/^\d+: /.test(l)).join('\n') }),
    el('div', { className: 'field' }, choice));
  const go = api.button('Update', async () => {
    if (!choice.value) return fielderror(choice, 'Choose an update');
    const a = await attempt(api, `UI updates ${choice.value}`);
    if (a.refused) return fielderror(choice, a.refused);
    ctx.say(a.out);
    p.close();
  }, 'uiupdates-ok');
  go.disabled = !items.length;
  p.buttons.append(go, api.button('Cancel', () => p.close(), 'uiupdates-cancel'));
}

// name -> opener(api, ctx); ctx: say(text), misc(), paused(), dest().
export const forms = {
  'Enable misc transfers': (api, ctx) => onoff(api, ctx, 'Enable misc transfers', 'miscform',
    'Transfer files that have no transfer time', ctx.misc()),
  'Pause queue': (api, ctx) => onoff(api, ctx, 'Pause queue', 'pauseform', 'Queue paused', ctx.paused()),
  Option: options,
  'Output type': outtype,
  'Destination dir': destdir,
  'accept hostkey': hostkey,
  'download site file': download,
  'Cleanup dest folder': cleanup,
  'Show http headers': showhttp,
  'Upload a report to rcvr': (api, ctx) => report(api, ctx, 'Upload a report to rcvr', 'uploadrpt',
    REPORTS.upload, false),
  'Email a report to support': (api, ctx) => report(api, ctx, 'Email a report to support', 'emailrpt',
    REPORTS.email, true),
  'FTP file to support': (api, ctx) => rcvrfile(api, ctx, 'FTP file to support', 'ftpsupport',
    'Receiver file to send'),
  'mp2check a file': (api, ctx) => rcvrfile(api, ctx, 'mp2check a file', 'mp2mail',
    'Receiver file to check (the report is mailed)'),
  'UI updates': uiupdates,
};
