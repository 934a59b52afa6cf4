// Today's deliveries: the board above the lists and the failure banner.
// Today's board comes on the page's event stream whenever it changes; another
// day is asked for (GET /api/board) and asked again on each change.
import * as api from './api.js';
import dialogs from './dialogs/index.js';

const $ = (id) => document.getElementById(id);
const STATES = {
  delivered: 'delivered', timed: 'waiting for its time', misc: 'waiting for a rule',
  failed: 'FAILED', queued: 'in the queue', parts: 'waiting for parts', old: 'too late',
  expected: 'expected', late: 'late',
};

let offset = 0; // the day shown: -1 yesterday, 0 today, 1 tomorrow
let shown = null; // the board drawn
let asking = 0;

function el(tag, props = {}, ...kids) {
  const e = Object.assign(document.createElement(tag), props);
  e.append(...kids);
  return e;
}

function say(text) {
  $('board-message').textContent = text;
}

async function act(name, body) {
  say('');
  try {
    await api.post(name, body);
  } catch (err) {
    say(err.message);
  }
}

async function makerule(row) {
  const d = dialogs.find((x) => x.title === 'Rename files');
  (await d.load()).default.open(api, { key: row.key, capture: row.name });
}

function actions(row) {
  const td = el('td', { className: 'board-actions' });
  const b = (label, fn, what) => api.button(label, fn, `board-${what}-${row.name}`);
  if (row.state === 'misc')
    td.append(b('Deliver now', () => act('boarddeliver', { name: row.name }), 'deliver'),
      b('Make a rule', () => makerule(row), 'rule'));
  if (row.state === 'failed' && row.source === 'receiver')
    td.append(b('Retry', () => act('boardretry', { name: row.name }), 'retry'));
  if (row.failure)
    td.append(b('Acknowledge', () => act('boardack', { id: row.failure }), 'ack'));
  return td;
}

function draw() {
  if (!shown) return;
  const want = $('board-search').value.trim().toLowerCase();
  const problems = $('board-problems').checked;
  const rows = shown.rows.filter((r) => (!problems || r.problem)
    && (!want || [r.code, r.name, r.lcl, r.state, STATES[r.state] || '', r.detail]
      .some((t) => t.toLowerCase().includes(want))));
  $('board-rows').replaceChildren(...rows.map((r) => {
    const tr = el('tr', { className: r.problem ? 'problem' : '' },
      el('td', { textContent: r.due || '' }),
      el('td', { textContent: r.code, title: r.name }),
      el('td', { textContent: r.lcl }),
      el('td', { className: 'board-state', textContent: STATES[r.state] || r.state }),
      el('td', { className: 'board-detail', textContent: r.detail }),
      actions(r));
    tr.dataset.state = r.state;
    tr.dataset.name = r.name;
    tr.dataset.code = r.code;
    return tr;
  }));
  const bad = shown.rows.filter((r) => r.problem).length;
  $('board-day').textContent = shown.day;
  $('board-counts').textContent = `${shown.rows.length} programs, ${bad} problem${bad === 1 ? '' : 's'}`
    + (rows.length !== shown.rows.length ? `, ${rows.length} shown` : '');
  $('board-empty').hidden = rows.length > 0;
}

function banner(failures) {
  const b = $('failbanner');
  b.hidden = !failures.length;
  if (!failures.length) return;
  const list = el('ul', {}, ...failures.map((f) =>
    el('li', { textContent: `${f.when} ${f.lcl || f.name}: ${f.reason}` })));
  b.replaceChildren(
    el('strong', { textContent: `${failures.length} delivery failure${failures.length === 1 ? '' : 's'}` }),
    list, api.button('Acknowledge', () => act('boardack', {}), 'failbanner-ack'));
}

async function ask() {
  const mine = ++asking;
  try {
    const b = await api.get('board', { offset: String(offset) });
    if (mine === asking) show(b);
  } catch (err) {
    say(err.message);
  }
}

function show(b) {
  shown = b;
  banner(b.failures);
  draw();
}

function choose(o) {
  offset = o;
  for (const [id, v] of [['board-yesterday', -1], ['board-today', 0], ['board-tomorrow', 1]])
    $(id).setAttribute('aria-pressed', String(v === o));
  ask();
}

// Called by the main page with its other event handlers, before the stream
// is opened.
export function start() {
  $('board-yesterday').addEventListener('click', () => choose(-1));
  $('board-today').addEventListener('click', () => choose(0));
  $('board-tomorrow').addEventListener('click', () => choose(1));
  $('board-search').addEventListener('input', draw);
  $('board-problems').addEventListener('change', draw);
  api.on('board', (b) => {
    if (offset === 0) show(b);
    else {
      banner(b.failures);
      ask();
    }
  });
}
