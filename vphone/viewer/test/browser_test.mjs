// The viewer end to end in a real browser (Debian's chromium driven by
// playwright-core): a booted phone's page shows the root menu, a click on
// a menu row opens the next menu, a hardware key button reaches the
// program, a state control reaches the phone's modem and comes back in the
// AT traffic, the result files pane follows a verdict by itself, a change
// without the page's token is refused, the automatic run panel names the
// case on screen and the verdicts so far, and at common window sizes the
// screen stays in view beside the log and the controls.
//
//   node browser_test.mjs VPHONE NODE_DIR STATE_DIR
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [vphone, nodeDir, stateDir] = process.argv.slice(2);
const require = createRequire(join(nodeDir, 'package.json'));
const { chromium } = require('playwright-core');

const fail = (message) => { throw new Error(message); };
const step = (message) => console.log('- ' + message);

function startPhone() {
  const child = spawn(vphone, ['run', '--state', stateDir, '--fresh', '--port', '0'],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  return new Promise((resolve, reject) => {
    let err = '';
    const timer = setTimeout(() => reject(new Error('no viewer URL within 30 s:\n' + err)), 30000);
    child.stderr.on('data', (d) => {
      err += d;
      const m = err.match(/viewer at (http:\/\/127\.0\.0\.1:\d+\/)/);
      if (m) { clearTimeout(timer); resolve({ child, url: m[1] }); }
    });
    child.on('exit', (code) => reject(new Error(`vphone ended (${code}):\n${err}`)));
  });
}

async function poll(what, fn, seconds = 10) {
  const end = Date.now() + seconds * 1000;
  let last;
  while (Date.now() < end) {
    last = await fn();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 150));
  }
  fail(`timed out waiting for ${what}`);
}

const chromiumPath = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
const profileDir = mkdtempSync(join(tmpdir(), 'vphone-viewer-chromium-'));
const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');

const { child, url } = await startPhone();
let context;
try {
  context = await chromium.launchPersistentContext(profileDir, {
    executablePath: chromiumPath, headless: true, args, chromiumSandbox: false,
  });
  const page = context.pages()[0] || await context.newPage();
  await page.goto(url);
  await page.waitForSelector('body[data-ready="1"]');
  const screenText = () => page.evaluate(async () => (await (await fetch('/api/screen/text')).json()));
  const findRun = async (text) => (await screenText()).runs.find((r) => r.text.includes(text));

  step('the page shows the root menu');
  await poll('the root menu title on the screen', () => findRun('Zelkor工厂测试模式'), 20);
  await page.waitForFunction(() => document.getElementById('screen').naturalWidth === 720);

  // A click on the screen image at a row's place is a tap there.
  async function clickScreen(x, y) {
    await page.evaluate(() => window.scrollTo(0, 0));
    const box = await page.locator('#screen').boundingBox();
    await page.mouse.click(box.x + (x + 0.5) * box.width / 720, box.y + (y + 0.5) * box.height / 1280);
  }
  step('a click on a menu row opens the next menu');
  const row = await findRun('整机单项测试');
  const frameSeq = await page.locator('#screen').getAttribute('data-seq');
  await clickScreen(row.x + row.width / 2, row.y - 20);
  await poll('the single-test menu', () => findRun('手机测试项'));
  // The page's picture follows: a newer frame than the root menu's is shown.
  await page.waitForFunction((seq) => Number(document.getElementById('screen').dataset.seq) > Number(seq),
    frameSeq, { timeout: 5000 });

  step('a hardware key button reaches the program');
  await page.locator('#keys button[data-key="volumedown"]').click();
  await page.waitForFunction(() => document.getElementById('log').textContent.includes('ui_wait_key is 114'), null,
    { timeout: 10000 });

  step('a state control reaches the phone');
  const control = page.locator('#controls .row[data-key="sim.1.state"] input[type=text]');
  await control.fill('3');
  await control.press('Enter');
  await poll('sim.1.state in the phone', async () =>
    (await page.evaluate(async () => (await (await fetch('/api/state')).json())))
      .keys.some((k) => k.key === 'sim.1.state' && k.value === '3'));
  // A value the key does not take is refused with the tree's message, which
  // the page shows; an output of the phone has no control to set it with.
  await control.fill('banana');
  await control.press('Enter');
  await page.waitForFunction(() => document.getElementById('phone-status').textContent
    .includes('state key "sim.1.state" takes an integer from 0 to 255, not "banana"'), null, { timeout: 5000 });
  if (await page.locator('#controls .row[data-key="display.buffer"] input').count() !== 0) {
    fail('the output display.buffer has a control');
  }
  // The SIM test asks the modem, whose answer now carries the new state.
  // The SIM test is on the menu's second page: the bottom bar's middle
  // button turns the page.
  await clickScreen(360, 1245);
  const sim = await poll('the SIM row', () => findRun('SIM卡')).catch(async (e) => {
    console.log(JSON.stringify((await screenText()).runs));
    console.log((await page.locator('#log').textContent()).split('\n').slice(-25).join('\n'));
    throw e;
  });
  await clickScreen(sim.x + sim.width / 2, sim.y - 20);
  await page.waitForFunction(() => document.getElementById('at').textContent.includes('+EUICC: 3'), null,
    { timeout: 15000 });

  step('the result files pane follows the file and colours the verdict');
  // A key ends the SIM test (with SIM state 3 the screen reports a
  // failure); the runner writes the result file, and the pane shows the
  // new verdict without being asked.
  await page.locator('#keys button[data-key="volumedown"]').click();
  const simVerdict = () => page.evaluate(() => {
    const row = [...document.querySelectorAll('#results table.results tr')].find((r) => r.cells[1]?.textContent === 'SIM卡');
    const cell = row && row.cells[3];
    return cell && /成功|失败/.test(cell.textContent) ? { text: cell.textContent, cls: cell.className,
      colour: getComputedStyle(cell).color, plain: getComputedStyle(row.cells[1]).color } : null;
  });
  const verdict = await poll('the SIM verdict in the result files pane', simVerdict);
  const want = verdict.text.includes('成功') ? 'verdict-pass' : 'verdict-fail';
  if (verdict.cls !== want || verdict.colour === verdict.plain) fail('the verdict is not coloured: ' + JSON.stringify(verdict));

  step('a change without the token is refused');
  const refused = await page.evaluate(async () => {
    const res = await fetch('/api/state', { method: 'POST', body: new URLSearchParams({ key: 'sim.1.state', value: '0' }) });
    return res.status;
  });
  if (refused !== 403) fail('a change without the token got ' + refused);
  const value = (await page.evaluate(async () => (await (await fetch('/api/state')).json())))
    .keys.find((k) => k.key === 'sim.1.state').value;
  if (value !== '3') fail('the refused change was made: sim.1.state = ' + value);

  step('the automatic run panel follows the run from the log');
  await page.locator('#restart').click();
  await poll('the root menu after the restart', async () => (await findRun('整机自动测试')) && (await findRun('Zelkor')), 20);
  await clickScreen(360, 105);
  await poll('the screen test in the run', () => findRun('是否看到了白黑红绿蓝5种颜色'), 15);
  const runHead = () => page.locator('#run-head').textContent();
  await poll('"case 1 of" in the run panel', async () => /^automatic run: case 1 of \d+ on screen: - 屏幕$/.test(await runHead()));
  // The screen empties the key queue as its button wait starts.
  await page.waitForFunction(() => document.getElementById('log').textContent
    .split('auto_all_test: mmitest Do, id=0').pop().includes('ui_handle_button: mmitest waite key'), null,
    { timeout: 10000 });
  await page.locator('#keys button[data-key="volumedown"]').click();
  await poll('the second case in the run panel', async () => /case 2 of \d+ on screen: - 触摸屏/.test(await runHead()));
  const first = await page.locator('#run li').first().textContent();
  if (first !== '- 屏幕 — pass') fail('the first case reads ' + JSON.stringify(first));
  if (!(await page.locator('#run li').first().getAttribute('class')).includes('run-pass')) fail('the pass is not marked');
  step('the screen stays in view beside the log and the controls');
  // A log line far wider than any window.
  await page.evaluate(() => appendTo($('log'), logElement({ priority: 4, line: 'wide '.repeat(800) }), MAX_LOG));
  for (const [width, height] of [[1366, 768], [1600, 1000], [1920, 1080]]) {
    await page.setViewportSize({ width, height });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const m = await page.evaluate(() => {
      const box = (id) => $(id).getBoundingClientRect().toJSON();
      const root = document.documentElement;
      return { screen: box('screen'), log: box('log'), controls: box('controls'), pageWidth: root.scrollWidth,
        pageHeight: root.scrollHeight, rendering: getComputedStyle($('screen')).imageRendering };
    });
    const at = `at ${width}x${height}: `;
    const s = m.screen;
    if (s.top < 0 || s.left < 0 || s.bottom > height || s.right > width || s.height < 300)
      fail(at + 'the screen is not whole in view: ' + JSON.stringify(s));
    for (const [name, b] of [['log', m.log], ['controls', m.controls]]) {
      if (b.left < s.right || b.top > height - 100 || b.right > width)
        fail(at + `the ${name} is not in view beside the screen: ` + JSON.stringify(b));
    }
    if (m.pageWidth > width || m.pageHeight > height)
      fail(at + `the page is ${m.pageWidth}x${m.pageHeight}, larger than the window`);
    if (m.rendering === 'pixelated') fail(at + 'the shrunk screen is drawn pixelated');
  }
  console.log('viewer browser test passed');
} finally {
  if (context) await context.close();
  child.kill('SIGINT');
  await new Promise((r) => { child.on('exit', r); setTimeout(r, 10000); });
  rmSync(profileDir, { recursive: true, force: true });
}
