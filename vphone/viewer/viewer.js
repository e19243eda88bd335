// The viewer page: shows the phone's screen, sends touches and keys, and
// shows and changes the phone's state, from one stream of server events
// (/api/events) and a few JSON endpoints. Every change is a POST carrying
// this run's token, which the server wrote into the page.
'use strict';

const token = document.querySelector('meta[name="viewer-token"]').content;
const $ = (id) => document.getElementById(id);

// Keyboard shortcuts of the hardware keys, by the profile's key names.
const SHORTCUTS = {
  power: 'p', volumeup: '+', volumedown: '-', back: 'Escape', home: 'h', menu: 'm',
  camera: 'c', focus: 'f', search: 's', up: 'ArrowUp', down: 'ArrowDown',
  left: 'ArrowLeft', right: 'ArrowRight', enter: 'Enter', ok: 'o',
};
// State groups that are the phone's outputs, summarised where a person
// looks for them. Every key also stays in the inputs, editable.
const OUTPUT_GROUPS = ['led', 'vibrator', 'backlight', 'keylight', 'flash', 'camera', 'fingerprint', 'audio', 'mixer', 'modem', 'display', 'fm', 'wakeup',
  'charging', 'storage', 'wifi', 'bt', 'gps', 'wakelock', 'sensors', 'sensorhub'];
const MAX_LOG = 5000;
const MAX_AT = 2000;

const state = new Map();
let info = null;
let logLines = [];
let atLines = [];
let blank = false;
let backlight = -1;

async function post(path, params) {
  const res = await fetch(path, {
    method: 'POST',
    headers: { 'X-Viewer-Token': token, 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams(params),
  });
  if (!res.ok) {
    let message = res.statusText;
    try { message = (await res.json()).error; } catch (e) { /* not JSON */ }
    $('phone-status').textContent = path + ': ' + message;
  }
  return res.ok;
}

// ---- the screen ---------------------------------------------------------

// Frames: the newest one is always fetched; a frame announced while one is
// loading is fetched once that one is in, so a burst ends on its last.
let frameWanted = 0;
let frameLoading = false;
let frameUrl = null;
async function loadFrame() {
  if (frameLoading) return;
  frameLoading = true;
  try {
    while (frameWanted) {
      const seq = frameWanted;
      frameWanted = 0;
      const res = await fetch('/api/frame.png?seq=' + seq, { cache: 'no-store' });
      if (!res.ok) continue;
      const url = URL.createObjectURL(await res.blob());
      $('screen').src = url;
      $('screen').dataset.seq = res.headers.get('X-Frame-Seq') || seq;
      if (frameUrl) URL.revokeObjectURL(frameUrl);
      frameUrl = url;
    }
  } finally {
    frameLoading = false;
  }
}

function updateShade() {
  // Blanked: black; otherwise dimmed as the backlight is (unknown: full).
  const level = backlight < 0 ? 1 : backlight;
  $('screen-shade').style.opacity = blank ? 1 : (1 - level).toFixed(3);
}

function screenPoint(event) {
  const img = $('screen');
  const rect = img.getBoundingClientRect();
  const w = info ? info.width : img.naturalWidth;
  const h = info ? info.height : img.naturalHeight;
  const x = Math.round((event.clientX - rect.left) * w / rect.width);
  const y = Math.round((event.clientY - rect.top) * h / rect.height);
  return { x: Math.max(0, Math.min(w - 1, x)), y: Math.max(0, Math.min(h - 1, y)) };
}

// Touch requests go out in order; of moves waiting, only the newest is sent.
let touchQueue = Promise.resolve();
let pendingMove = null;
function touch(action, p, slot) {
  if (action === 'move') {
    const waiting = pendingMove !== null;
    pendingMove = { p, slot };
    if (waiting) return;
    touchQueue = touchQueue.then(() => {
      const m = pendingMove;
      pendingMove = null;
      return sendTouch('move', m.p, m.slot);
    });
    return;
  }
  touchQueue = touchQueue.then(() => sendTouch(action, p, slot));
}
function sendTouch(action, p, slot) {
  const params = { action, slot };
  if (p) { params.x = p.x; params.y = p.y; }
  return post('/api/touch', params);
}

let finger = null;  // { second: 'mirror'|'pin'|null, start }
function secondPoint(p) {
  if (!finger || !finger.second || !info) return null;
  if (finger.second === 'pin') return finger.start;
  return { x: info.width - 1 - p.x, y: info.height - 1 - p.y };
}

function setUpTouch() {
  const box = $('screen-box');
  box.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    box.focus();
    const p = screenPoint(e);
    finger = { second: e.shiftKey ? 'mirror' : e.ctrlKey ? 'pin' : null, start: p };
    touch('down', p, 0);
    const q = secondPoint(p);
    if (q) touch('down', q, 1);
  });
  window.addEventListener('mousemove', (e) => {
    if (!finger) return;
    const p = screenPoint(e);
    touch('move', p, 0);
    if (finger.second === 'mirror') touch('move', secondPoint(p), 1);
  });
  window.addEventListener('mouseup', () => {
    if (!finger) return;
    const second = finger.second;
    finger = null;
    touch('up', null, 0);
    if (second) touch('up', null, 1);
  });
  $('fit').addEventListener('change', () => $('screen').classList.toggle('fit', $('fit').checked));
  $('screen').classList.add('fit');
}

// ---- hardware keys --------------------------------------------------------

function buildKeys() {
  const keys = $('keys');
  keys.textContent = '';
  for (const key of info.keys) {
    const button = document.createElement('button');
    button.dataset.key = key.name;
    button.textContent = key.name;
    const shortcut = SHORTCUTS[key.name];
    if (shortcut) {
      const kbd = document.createElement('kbd');
      kbd.textContent = shortcut;
      button.appendChild(kbd);
    }
    const down = (e) => { e.preventDefault(); button.classList.add('held'); post('/api/key', { code: key.code, action: 'down' }); };
    const up = () => {
      if (!button.classList.contains('held')) return;
      button.classList.remove('held');
      post('/api/key', { code: key.code, action: 'up' });
    };
    button.addEventListener('mousedown', down);
    button.addEventListener('mouseup', up);
    button.addEventListener('mouseleave', up);
    keys.appendChild(button);
  }
  const byShortcut = new Map();
  for (const key of info.keys) if (SHORTCUTS[key.name]) byShortcut.set(SHORTCUTS[key.name], key);
  const typing = (e) => e.target.closest && e.target.closest('input, select, textarea');
  window.addEventListener('keydown', (e) => {
    const key = byShortcut.get(e.key);
    if (!key || typing(e) || e.ctrlKey || e.altKey || e.metaKey) return;
    e.preventDefault();
    if (!e.repeat) post('/api/key', { code: key.code, action: 'down' });
  });
  window.addEventListener('keyup', (e) => {
    const key = byShortcut.get(e.key);
    if (!key || typing(e)) return;
    post('/api/key', { code: key.code, action: 'up' });
  });
}

// ---- state: inputs generated from the tree, outputs summarised -------------

// A key's group is its name without the last part: "sim.1.state" is in
// "sim.1", "charger.usb" in "charger".
function groupOf(key) {
  const dot = key.lastIndexOf('.');
  return dot < 0 ? '(other)' : key.slice(0, dot);
}

function fieldsetFor(container, group) {
  let set = container.querySelector(`fieldset[data-group="${CSS.escape(group)}"]`);
  if (set) return set;
  set = document.createElement('fieldset');
  set.dataset.group = group;
  const legend = document.createElement('legend');
  legend.textContent = group;
  set.appendChild(legend);
  // Groups in name order.
  const after = [...container.children].find((c) => c.dataset.group > group);
  container.insertBefore(set, after || null);
  return set;
}

// Each key's type as its device model declared it (sent with the backlog):
// kind (text, flag, integer, choice, numbers), settable, and what it takes.
const types = new Map();
function typeOf(key) { return types.get(key) || { kind: 'text', settable: true, takes: 'any text' }; }
function isFlag(key) { return typeOf(key).kind === 'flag'; }

function controlFor(key, value) {
  const row = document.createElement('div');
  row.className = 'row';
  row.dataset.key = key;
  const name = document.createElement('span');
  name.className = 'key';
  name.textContent = key.slice(key.lastIndexOf('.') + 1);
  name.title = key;
  row.appendChild(name);
  // An output of the phone is shown, not set; an input takes what its type
  // says (the server refuses anything else with the tree's message), and a
  // flag also gets a toggle.
  const type = typeOf(key);
  if (!type.settable) {
    row.classList.add('readonly');
    const shown = document.createElement('span');
    shown.className = 'value';
    shown.title = 'an output of the phone: ' + type.takes;
    row.appendChild(shown);
    return row;
  }
  const text = document.createElement('input');
  text.type = 'text';
  text.placeholder = type.takes;
  text.title = key + ': ' + type.takes;
  const set = document.createElement('button');
  set.textContent = 'set';
  const send = () => post('/api/state', { key, value: text.value });
  set.addEventListener('click', send);
  text.addEventListener('keydown', (e) => { if (e.key === 'Enter') send(); });
  const toggle = document.createElement('button');
  toggle.className = 'toggle';
  toggle.textContent = 'toggle';
  toggle.addEventListener('click', () => post('/api/state', { key, value: state.get(key) === '1' ? '0' : '1' }));
  row.appendChild(text);
  row.appendChild(set);
  row.appendChild(toggle);
  return row;
}

function showControl(key, value) {
  const container = $('controls');
  let row = container.querySelector(`.row[data-key="${CSS.escape(key)}"]`);
  if (!row) {
    const set = fieldsetFor(container, groupOf(key));
    row = controlFor(key, value);
    const after = [...set.querySelectorAll('.row')].find((r) => r.dataset.key > key);
    set.insertBefore(row, after || null);
  }
  const control = row.querySelector('input');
  if (!control) {
    row.querySelector('.value').textContent = shownValue(key, value);
    return;
  }
  if (document.activeElement !== control) control.value = value;
  row.querySelector('.toggle').hidden = !isFlag(key);
}

// A value as its type reads: a flag as on/off, anything else as it is.
function shownValue(key, value) {
  if (isFlag(key)) return value === '1' ? 'on' : value === '0' ? 'off' : value;
  return value;
}

function showOutputs() {
  const outputs = $('outputs');
  outputs.textContent = '';
  const line = (label, content) => {
    const row = document.createElement('div');
    row.className = 'row readonly';
    const k = document.createElement('span');
    k.className = 'key';
    k.textContent = label;
    row.appendChild(k);
    row.appendChild(content);
    outputs.appendChild(row);
  };
  const text = (t, on) => {
    const s = document.createElement('span');
    s.className = 'value' + (on ? ' on' : '');
    s.textContent = t;
    return s;
  };
  line('display', text(blank ? 'blanked' : backlight < 0 ? 'on' : 'backlight ' + Math.round(backlight * 100) + '%'));
  const groups = new Map();
  for (const [key, value] of state) {
    const top = key.split('.')[0];
    if (!OUTPUT_GROUPS.includes(top)) continue;
    if (!groups.has(top)) groups.set(top, []);
    groups.get(top).push([key, value]);
  }
  for (const [top, entries] of [...groups].sort()) {
    // A colour made of red/green/blue keys shows as a swatch.
    const rgb = {};
    for (const [key, value] of entries) {
      const last = key.slice(key.lastIndexOf('.') + 1);
      if (['red', 'green', 'blue'].includes(last)) rgb[last] = Number(value) || 0;
    }
    if (Object.keys(rgb).length) {
      const s = document.createElement('span');
      s.className = 'swatch';
      const scale = (v) => Math.max(0, Math.min(255, v));
      s.style.background = `rgb(${scale(rgb.red || 0)},${scale(rgb.green || 0)},${scale(rgb.blue || 0)})`;
      line(top + ' colour', s);
    }
    for (const [key, value] of entries) {
      if (key.startsWith('modem.fault.') || key.startsWith('modem.port.')) continue;
      line(key, text(shownValue(key, value), isFlag(key) && value === '1'));
    }
  }
}

let outputsTimer = null;
function outputsChanged() {
  if (outputsTimer) return;
  outputsTimer = setTimeout(() => { outputsTimer = null; showOutputs(); }, 100);
}

// ---- automatic run -----------------------------------------------------------

// Where the program's automatic run stands, read from its log lines only:
// the case list it collects, the case on screen, the verdict each screen's
// button wait decided (screens that decide by themselves show "done"),
// the pre-test summary and the retest.
const run = { active: false, phase: '', titles: [], current: -1, verdicts: [], pending: '' };

const RUN_DECISIONS = [
  ['mmitest vir pass solved', 'pass'], ['mmitest keyVD solved', 'pass'],
  ['mmitest key vir fail solved', 'fail'], ['mmitest keyP solved', 'fail'],
  ['mmitest keybk solved', 'back'],
  ['mmitest key vir next page solved', 'ended the run'], ['mmitest keyVU solved', 'ended the run'],
];

function runTrack(text) {
  let m;
  if ((m = text.match(/^auto_all_test: mmitest pmenu\[(\d+)\]\.title=(.*)$/))) {
    const i = Number(m[1]);
    if (i === 0 || !run.active) Object.assign(run, { active: true, phase: 'cases', titles: [], current: -1, verdicts: [] });
    run.titles[i] = m[2];
    return true;
  }
  if (!run.active) return false;
  if ((m = text.match(/^auto_all_test: mmitest break, id=(\d+)$/))) {
    run.verdicts[Number(m[1])] = 'pre-test';
  } else if ((m = text.match(/^auto_all_test: mmitest Do, id=(\d+)$/))) {
    run.current = Number(m[1]);
    run.pending = '';
    run.verdicts[run.current] = 'on screen';
  } else if (text.startsWith('auto_all_test: mmitest select menu = <') && run.current >= 0) {
    run.verdicts[run.current] = run.pending || 'done';
    if (run.pending === 'ended the run') run.phase = 'ended';
  } else if (text.startsWith('show_multi_test_result: ') && run.phase === 'cases') {
    run.phase = 'pre-tests'; run.current = -1;
  } else if (text === 'auto_all_test: mmitest retest fail cases!') {
    run.phase = 'retest';
  } else if (text.startsWith('show_root_menu: mmitest select menu = <- 整机自动测试> consume time')) {
    run.phase = 'ended'; run.current = -1;
  } else if (text.startsWith('ui_handle_button: ')) {
    for (const [needle, verdict] of RUN_DECISIONS) if (text.endsWith(needle)) run.pending = verdict;
    return run.pending !== '';
  } else {
    return false;
  }
  return true;
}

function showRun() {
  const box = $('run');
  if (!run.active) { box.textContent = 'no automatic run yet'; return; }
  const total = run.titles.length;
  let head = 'automatic run: ' + run.phase;
  if (run.phase === 'cases' && run.current >= 0) {
    head = `automatic run: case ${run.current + 1} of ${total} on screen: ${run.titles[run.current]}`;
  }
  const list = document.createElement('ol');
  list.start = 1;
  run.titles.forEach((title, i) => {
    const item = document.createElement('li');
    const verdict = run.verdicts[i] || '';
    item.textContent = title + (verdict ? ' — ' + verdict : '');
    item.className = 'run-' + verdict.replace(/ /g, '-');
    list.appendChild(item);
  });
  const p = document.createElement('p');
  p.id = 'run-head';
  p.textContent = head;
  box.replaceChildren(p, list);
}

// ---- log and AT traffic -----------------------------------------------------

function logVisible(line) {
  const min = Number($('log-priority').value);
  const filter = $('log-filter').value.toLowerCase();
  return line.priority >= min && (!filter || line.line.toLowerCase().includes(filter));
}

function logElement(line) {
  const span = document.createElement('span');
  span.className = 'p' + line.priority;
  span.textContent = line.line + '\n';
  return span;
}

function appendTo(pre, element, max) {
  const stick = $('log-follow').checked && pre.scrollTop + pre.clientHeight >= pre.scrollHeight - 4;
  pre.appendChild(element);
  while (pre.childElementCount > max) pre.firstElementChild.remove();
  if (stick || $('log-follow').checked) pre.scrollTop = pre.scrollHeight;
}

function renderLog() {
  const pre = $('log');
  pre.textContent = '';
  const fragment = document.createDocumentFragment();
  for (const line of logLines) if (logVisible(line)) fragment.appendChild(logElement(line));
  pre.appendChild(fragment);
  pre.scrollTop = pre.scrollHeight;
}

function atElement(c) {
  const span = document.createElement('span');
  span.textContent = `${c.time} ${c.port} > ${c.text}\n`;
  if (c.reply) {
    const reply = document.createElement('span');
    reply.className = 'reply';
    reply.textContent = c.reply.replace(/\r\n/g, '\n').split('\n').filter((l) => l).map((l) => `${c.time} ${c.port} < ${l}`).join('\n') + '\n';
    span.appendChild(reply);
  } else {
    span.appendChild(document.createTextNode(`${c.time} ${c.port} (no answer)\n`));
  }
  return span;
}

// ---- result files -------------------------------------------------------------

// The verdict words of the result files, coloured where they are shown.
const VERDICT_CLASSES = { '成功': 'verdict-pass', '失败': 'verdict-fail' };

// The pane follows the files: the server says when one changed. Changes
// close together are fetched once.
let resultsTimer = null;
function resultsChanged() {
  if (resultsTimer) return;
  resultsTimer = setTimeout(() => { resultsTimer = null; showResults(); }, 150);
}

// Built aside and put in place whole, so that two fetches crossing each
// other show the newer answer once.
let resultsAsked = 0;
async function showResults() {
  const asked = ++resultsAsked;
  const res = await fetch('/api/results');
  if (!res.ok) return;
  const answer = await res.json();
  if (asked !== resultsAsked) return;
  const box = document.createDocumentFragment();
  for (const file of answer.files) {
    const h = document.createElement('h4');
    h.textContent = file.path;
    box.appendChild(h);
    if (!file.present) { box.appendChild(document.createTextNode('not there')); continue; }
    if (!file.decoded) { box.appendChild(document.createTextNode(file.error)); continue; }
    const d = file.decoded;
    const p = document.createElement('p');
    p.textContent = (d.kind || '') + (d.summary ? ' — summary: ' + (d.summary.result_word || d.summary.result) : '');
    if (d.summary && VERDICT_CLASSES[d.summary.result_word]) p.className = VERDICT_CLASSES[d.summary.result_word];
    box.appendChild(p);
    const table = document.createElement('table');
    table.className = 'results';
    const head = table.insertRow();
    for (const t of ['id', 'title', 'support', 'result']) {
      const th = document.createElement('th');
      th.textContent = t;
      head.appendChild(th);
    }
    for (const r of d.records) {
      const row = table.insertRow();
      for (const v of [r.case_id, r.title || '-', r.support === 1 ? 'yes' : r.support === 0 ? 'no' : r.support,
        r.result + ' ' + (r.result_word || '(unknown)')]) row.insertCell().textContent = v;
      const verdict = VERDICT_CLASSES[r.result_word];
      if (verdict) row.cells[3].className = verdict;
    }
    box.appendChild(table);
    for (const problem of d.problems) {
      const q = document.createElement('div');
      q.className = 'problem';
      q.textContent = problem;
      box.appendChild(q);
    }
  }
  $('results').replaceChildren(box);
}

// ---- the event stream ---------------------------------------------------------

function connect() {
  const events = new EventSource('/api/events');
  const on = (name, fn) => events.addEventListener(name, (e) => fn(JSON.parse(e.data)));
  on('reset', () => {
    logLines = []; atLines = [];
    $('log').textContent = ''; $('at').textContent = '';
    state.clear();
    types.clear();
    $('controls').textContent = '';
    run.active = false;
    showRun();
  });
  on('phone', (p) => {
    $('phone-name').textContent = 'vphone: ' + p.profile;
    $('phone-status').textContent = `boot ${p.boot}, ${p.running ? 'running' : 'not running'}`;
  });
  on('state', (s) => {
    if (s.kind) types.set(s.key, { kind: s.kind, settable: s.settable, takes: s.takes });
    state.set(s.key, s.value);
    showControl(s.key, s.value);
    outputsChanged();
  });
  on('frame', (f) => {
    blank = f.blank;
    updateShade();
    outputsChanged();
    frameWanted = f.seq;
    loadFrame();
  });
  on('backlight', (b) => { backlight = b.level; updateShade(); outputsChanged(); });
  on('log', (line) => {
    logLines.push(line);
    if (logLines.length > MAX_LOG) logLines.shift();
    if (runTrack(line.text)) showRun();
    if (logVisible(line)) appendTo($('log'), logElement(line), MAX_LOG);
  });
  on('results', resultsChanged);
  on('at', (c) => {
    atLines.push(c);
    if (atLines.length > MAX_AT) atLines.shift();
    appendTo($('at'), atElement(c), MAX_AT);
  });
}

async function start() {
  setUpTouch();
  $('log-priority').value = '2';
  $('log-priority').addEventListener('change', renderLog);
  $('log-filter').addEventListener('input', renderLog);
  $('restart').addEventListener('click', () => post('/api/restart', {}));
  $('power-cycle').addEventListener('click', () => {
    if (confirm('Power-cycle the phone with a fresh (empty) state?')) post('/api/power-cycle', {});
  });
  $('results-refresh').addEventListener('click', showResults);
  const res = await fetch('/api/info');
  if (res.ok) {
    info = await res.json();
    buildKeys();
  }
  connect();
  showResults();
  document.body.dataset.ready = '1';
}

start();
