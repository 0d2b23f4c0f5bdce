// Text from the phone and the relay in Chromium: right-to-left utterances read
// in their own direction, a direction control in a name cannot reorder the
// words around it, long addresses and long utterances keep the windows' own
// controls on screen, and the card's buttons keep their look.
import assert from 'node:assert/strict';
import { after, afterEach, before, test } from 'node:test';
import { launchChromium, openDesktop, startServer } from './harness.mjs';

let browser;
let server;
let desktop;
before(async () => {
  browser = await launchChromium();
  server = await startServer();
  desktop = await openDesktop(browser, server);
});
afterEach(() => desktop.reset());
after(async () => {
  await desktop?.close();
  await browser?.close();
  await server?.close();
});

const RLO = '\u202E';

const reviewing = (text, over = {}) => ({
  phase: 'reviewing',
  uttId: 'u',
  text,
  original: text,
  typed: '',
  discardSent: false,
  lang: 'en',
  ...over,
});

async function openWith(label, event, payload) {
  const page = await desktop.open(label);
  await desktop.listening(page, event);
  await desktop.emit(event, payload);
  return page;
}

// In the page: where the character at `index` of the first text node of the
// element `selector` (or of its `nth` child node) is painted.
const charLeft = (page, selector, index, nth = 0) =>
  page.evaluate(
    ([s, i, n]) => {
      const element = document.querySelector(s);
      let node = element.childNodes[n];
      while (node && node.nodeType !== Node.TEXT_NODE) node = node.firstChild;
      const range = document.createRange();
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      return range.getBoundingClientRect().left;
    },
    [selector, index, nth],
  );

const direction = (page, selector) => page.$eval(selector, (el) => getComputedStyle(el).direction);
const lefts = (page, selector) => page.$$eval(selector, (els) => els.map((el) => el.getBoundingClientRect().left));

test('card text, edit box, fix input and bubble take the direction of their words', async () => {
  const cases = [
    { what: 'Hebrew', text: 'שלום לכולם מה שלומכם', dir: 'rtl' },
    { what: 'Arabic', text: 'مرحبا بكم في البيت', dir: 'rtl' },
    { what: 'English', text: 'we read it now', dir: 'ltr' },
    { what: 'Hebrew after a number', text: '42 שלום לכולם היום', dir: 'rtl' },
  ];
  for (const c of cases) {
    const card = await openWith('card', 'ui-state', reviewing(c.text));
    assert.equal(await direction(card, '.card-text'), c.dir, c.what);
    const words = await lefts(card, '.card-word');
    assert.equal(words.length, 4, c.what);
    // The first word stands at the start of the line: right in a right-to-left text.
    assert.equal(words[0] > words[3], c.dir === 'rtl', `${c.what}: ${words}`);

    await desktop.emit('ui-state', reviewing(c.text, { editing: true }));
    assert.equal(await direction(card, '.card-edit'), c.dir, `${c.what}: edit box`);
    await desktop.emit('ui-state', reviewing(c.text, { fix: { n: 0, fixed: [], asks: [], open: { start: 3, end: 7 } } }));
    assert.equal(await direction(card, '.fix-input'), c.dir, `${c.what}: fix input`);

    const words2 = c.text.split(' ');
    const bubble = await openWith('bubble', 'ui-state', {
      phase: 'listening',
      uttId: 'u',
      rev: 1,
      frozen: `${words2.slice(0, 2).join(' ')} `,
      rawTail: words2.slice(2).join(' '),
      mode: 'undecided',
      typed: '',
      inflight: false,
    });
    assert.equal(await direction(bubble, '.bubble'), c.dir, `${c.what}: bubble`);
    const [frozen, tail] = await lefts(bubble, '.bubble > span');
    assert.equal(frozen > tail, c.dir === 'rtl', `${c.what}: bubble ${frozen} ${tail}`);
    assert.deepEqual(desktop.errors, []);
    await desktop.reset();
  }
});

// In the page: the visual order of the words of `text`, as the indices of its
// words (in reading order) from left to right, on the card and in a plain
// paragraph of the card text's width holding the same text.
const wordOrders = (page, text) =>
  page.evaluate((t) => {
    const byLeft = (lefts) => lefts.map((left, i) => [left, i]).sort((a, b) => a[0] - b[0]).map(([, i]) => i);
    const card = [...document.querySelectorAll('.card-text .card-word')].map((el) => el.getBoundingClientRect().left);
    const plain = document.createElement('p');
    plain.dir = 'auto';
    plain.style.width = `${document.querySelector('.card-text').clientWidth}px`;
    plain.textContent = t;
    document.body.append(plain);
    const node = plain.firstChild;
    const lefts = [...t.matchAll(/\S+/g)].map((m) => {
      const range = document.createRange();
      range.setStart(node, m.index);
      range.setEnd(node, m.index + m[0].length);
      return range.getBoundingClientRect().left;
    });
    plain.remove();
    return { card: byLeft(card), plain: byLeft(lefts) };
  }, text);

test('the words of a mixed-direction sentence stand on the card in the order of the plain text', async () => {
  const cases = [
    { what: 'Hebrew with an English phrase', text: 'שלום Google Chrome עולם' },
    { what: 'Arabic with an English phrase', text: 'افتح Visual Studio Code الآن' },
    { what: 'English with a Hebrew phrase', text: 'I said שלום לכולם מה to them' },
    { what: 'Hebrew with a version number in English', text: 'התקנתי Windows 11 Pro אתמול' },
    { what: 'English with numbers after a Hebrew word', text: 'I said שלום 12 34 to them' },
    { what: 'Hebrew ending in an English phrase with numbers', text: 'ב-2024 קניתי 3 iPhone 15 Pro' },
  ];
  for (const c of cases) {
    const card = await openWith('card', 'ui-state', reviewing(c.text));
    const orders = await wordOrders(card, c.text);
    assert.equal(orders.card.length, c.text.split(' ').length, c.what);
    assert.deepEqual(orders.card, orders.plain, c.what);
    await desktop.reset();
  }
  assert.deepEqual(desktop.errors, []);
});

test('a direction override in a phone name reorders neither the e-mail nor the sentence after it', async () => {
  desktop.handle('is_paired', () => false);
  desktop.handle('start_pairing', () => ({ qr: 'zuli-pair:code', expires_at: 1 }));
  const main = await desktop.open('main');
  await desktop.listening(main, 'pair-request');
  await desktop.emit('pair-request', { phone_name: `Pixel${RLO}`, email: 'ann@ex.io' });
  // "ann@ex.io" and the " wants" after ")" read left to right.
  assert.ok((await charLeft(main, '.pairing-email', 0)) < (await charLeft(main, '.pairing-email', 8)), 'the e-mail');
  const lead = await main.$eval('.pairing-lead', (el) => [...el.childNodes].map((n) => n.textContent));
  const after = lead.findIndex((t) => t.startsWith(' wants'));
  assert.ok(after > 0, JSON.stringify(lead));
  assert.ok((await charLeft(main, '.pairing-lead', 1, after)) < (await charLeft(main, '.pairing-lead', 5, after)), 'the sentence');

  // The badge's words after the name, in Korean, stay in their order too.
  const badge = await desktop.open('away-badge');
  await desktop.listening(badge, 'away-badge');
  await desktop.listening(badge, 'language-changed');
  await desktop.emit('language-changed', { choice: 'ko', lang: 'ko' });
  await desktop.emit('away-badge', { phone_name: `Pixel${RLO}` });
  const badgeText = await badge.$eval('.away-badge-text', (el) => [el.textContent, el.childNodes.length]);
  assert.deepEqual(badgeText, [`Pixel${RLO}에서 보는 중`, 2]);
  assert.ok((await charLeft(badge, '.away-badge-text', 0, 1)) < (await charLeft(badge, '.away-badge-text', 5, 1)), 'the badge');
  assert.deepEqual(desktop.errors, []);
});

test('a 70-character e-mail wraps inside the 440-pixel pairing window', async () => {
  desktop.handle('is_paired', () => false);
  desktop.handle('start_pairing', () => ({ qr: 'zuli-pair:code', expires_at: 1 }));
  const main = await desktop.open('main');
  await main.setViewportSize({ width: 440, height: 640 });
  await desktop.listening(main, 'pair-request');
  const email = `${'a'.repeat(40)}@${'b'.repeat(25)}.com`;
  assert.equal(email.length, 70);
  await desktop.emit('pair-request', { phone_name: 'Pixel', email });
  const box = await main.evaluate(() => {
    const rects = [...document.querySelector('.pairing-email').getClientRects()];
    return {
      overflow: document.documentElement.scrollWidth - document.documentElement.clientWidth,
      left: Math.min(...rects.map((r) => r.left)),
      right: Math.max(...rects.map((r) => r.right)),
    };
  });
  assert.equal(box.overflow, 0);
  assert.ok(box.left >= 0 && box.right <= 440, JSON.stringify(box));
  await main.setViewportSize({ width: 800, height: 600 });
  assert.deepEqual(desktop.errors, []);
});

test('a long card scrolls its text and keeps its buttons; a long bubble shows its last lines', async () => {
  const words = Array.from({ length: 400 }, (_, i) => `word${i}`).join(' ');
  const card = await openWith('card', 'ui-state', reviewing(words));
  await desktop.waitFor(() => desktop.sizes.some((s) => s.label === 'card'), 'the card fitted');
  const layout = await card.evaluate(() => {
    const box = (s) => document.querySelector(s).getBoundingClientRect();
    const text = document.querySelector('.card-text');
    return {
      scrolls: text.scrollHeight > text.clientHeight,
      card: box('.card').bottom,
      copy: box('.card-primary').bottom,
    };
  });
  assert.ok(layout.scrolls, 'the text scrolls');
  assert.ok(layout.copy <= layout.card, JSON.stringify(layout));
  const cardHeight = desktop.sizes.filter((s) => s.label === 'card').at(-1).height;
  assert.ok(cardHeight < 480, `the card window is ${cardHeight} high`);

  const listening = { phase: 'listening', uttId: 'u', rev: 1, frozen: `${words} `, rawTail: 'last', mode: 'undecided', typed: '', inflight: false };
  const bubble = await openWith('bubble', 'ui-state', listening);
  await desktop.waitFor(() => desktop.sizes.some((s) => s.label === 'bubble'), 'the bubble fitted');
  const shown = () =>
    bubble.evaluate(() => {
      const box = document.querySelector('.bubble').getBoundingClientRect();
      const tail = [...document.querySelector('.bubble-tail').getClientRects()].at(-1);
      return { top: box.top, bottom: box.bottom, tailTop: tail.top, tailBottom: tail.bottom };
    });
  let seen = await shown();
  assert.ok(seen.bottom - seen.top <= 5 * 21 + 16 + 1, JSON.stringify(seen));
  assert.ok(seen.tailTop >= seen.top && seen.tailBottom <= seen.bottom, `the tail is in view: ${JSON.stringify(seen)}`);
  // The utterance grows: its new end is in view.
  await desktop.emit('ui-state', { ...listening, rev: 2, frozen: `${words} last `, rawTail: 'more words' });
  seen = await shown();
  assert.ok(seen.tailTop >= seen.top && seen.tailBottom <= seen.bottom, `the new tail is in view: ${JSON.stringify(seen)}`);
  const bubbleHeight = desktop.sizes.filter((s) => s.label === 'bubble').at(-1).height;
  assert.ok(bubbleHeight <= 5 * 21 + 16 + 24 + 1, `the bubble window is ${bubbleHeight} high`);
  assert.deepEqual(desktop.errors, []);
});

test('the card buttons: plain Edit and Close, bordered Copy, and their hover', async () => {
  const card = await openWith('card', 'ui-state', reviewing('we read it'));
  const look = (selector) =>
    card.$eval(selector, (el) => {
      const s = getComputedStyle(el);
      const border = s.borderTopStyle === 'none' ? 'none' : `${s.borderTopWidth} ${s.borderTopStyle} ${s.borderTopColor}`;
      return [s.padding, border, s.color, s.backgroundColor];
    });
  const cases = [
    {
      selector: '.card-icon',
      rest: ['0px', 'none', 'rgb(82, 82, 91)', 'rgba(0, 0, 0, 0)'],
      hover: ['0px', 'none', 'rgb(82, 82, 91)', 'rgba(0, 0, 0, 0)'],
    },
    {
      selector: '.card-text-button',
      rest: ['5px 8px', 'none', 'rgb(82, 82, 91)', 'rgba(0, 0, 0, 0)'],
      hover: ['5px 8px', 'none', 'rgb(17, 17, 17)', 'rgba(0, 0, 0, 0)'],
    },
    {
      selector: '.card-primary',
      rest: ['5px 16px', '1px solid rgb(31, 26, 46)', 'rgb(255, 255, 255)', 'rgb(31, 26, 46)'],
      hover: ['5px 16px', '1px solid rgb(31, 26, 46)', 'rgb(255, 255, 255)', 'rgb(58, 51, 80)'],
    },
  ];
  for (const c of cases) {
    await card.mouse.move(0, 0);
    assert.deepEqual(await look(c.selector), c.rest, `${c.selector} at rest`);
    await card.hover(c.selector);
    assert.deepEqual(await look(c.selector), c.hover, `${c.selector} on hover`);
  }
  assert.deepEqual(desktop.errors, []);
});
