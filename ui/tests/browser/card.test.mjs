// The bubble and the review card in Chromium: states arrive as "ui-state", the
// card's actions leave as "ui-event". A stand-in controller in the test reduces
// the card's actions with the real reducer and sends the next state back.
import assert from 'node:assert/strict';
import { after, afterEach, before, test } from 'node:test';
import { nextUiState } from '../../src/controller/reducer.js';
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

const roundTrip = (page) => page.evaluate(() => globalThis.__zuliBridge.invoke('round_trip', {}));
const cardEvents = () => desktop.emits.filter((e) => e.event === 'ui-event').map((e) => e.payload);

// The controller window's part: the latest state, card actions reduced in order.
function controller(start) {
  let state = start;
  let seen = 0;
  return {
    get state() {
      return state;
    },
    // Feeds an input of the controller's own (a phone message or local input).
    async input(input) {
      state = nextUiState(state, input);
      await desktop.emit('ui-state', state);
    },
    // Waits for the card's next actions and checks that they are exactly `expected`.
    async check(page, expected) {
      await desktop.waitFor(() => cardEvents().length >= seen + expected.length, 'card actions');
      await roundTrip(page);
      const got = cardEvents().slice(seen);
      assert.deepEqual(got, expected);
      seen += got.length;
      return got;
    },
    // As check, then reduces each action and sends each next state back.
    async take(page, expected) {
      for (const action of await this.check(page, expected)) {
        state = nextUiState(state, action);
        await desktop.emit('ui-state', state);
      }
    },
  };
}

async function openCard(start) {
  const page = await desktop.open('card');
  await desktop.listening(page, 'ui-state');
  const ctl = controller(start);
  await desktop.emit('ui-state', start);
  return { page, ctl };
}

const reviewing = (over = {}) => ({
  phase: 'reviewing',
  uttId: 'u',
  text: 'we red it',
  original: 'we red it',
  typed: '',
  discardSent: false,
  lang: 'en',
  ...over,
});

const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    return el === document.body || el === null ? 'body' : `${el.localName}.${el.className}`;
  });
const texts = (page, selector) => page.locator(selector).allTextContents();

test('the bubble shows the live words as text, settled words first', async () => {
  const page = await desktop.open('bubble');
  await desktop.listening(page, 'ui-state');
  const listening = { phase: 'listening', uttId: 'u', rev: 3, frozen: 'Hello <b>you</b> ', rawTail: 'and 😀 more', mode: 'undecided', typed: '', inflight: false };
  await desktop.emit('ui-state', listening);
  const bubble = await page.evaluate(() => {
    const box = document.querySelector('#root > .bubble');
    return {
      role: box.getAttribute('role'),
      live: box.getAttribute('aria-live'),
      parts: [...box.childNodes].map((n) => [n.className, n.textContent]),
      elements: box.querySelectorAll('b').length,
      width: box.getBoundingClientRect().width,
    };
  });
  assert.deepEqual(bubble.parts, [['bubble-frozen', 'Hello <b>you</b> '], ['bubble-tail', 'and 😀 more']]);
  assert.deepEqual([bubble.role, bubble.live, bubble.elements], ['status', 'polite', 0]);

  // Long text wraps at 420 pixels, and the window follows it with its margin.
  await desktop.emit('ui-state', { ...listening, rev: 4, frozen: 'word '.repeat(80) });
  await desktop.waitFor(() => desktop.sizes.some((s) => s.label === 'bubble' && s.width === 444), 'the window at 444 wide');
  await desktop.emit('ui-state', { ...listening, rev: 5, mode: 'typing' });
  assert.equal(await page.evaluate(() => document.getElementById('root').innerHTML), '');
  assert.deepEqual(desktop.errors, []);
});

test('card layout, text segments and notes in both languages', async () => {
  const text = 'Tom <i>said</i> 😀 hi  there';
  const { page, ctl } = await openCard(
    reviewing({
      text,
      original: text,
      note: 'partly_typed',
      offline: true,
      fix: { n: 0, fixed: [{ start: 20, end: 23 }, { start: 19, end: 21 }], asks: [{ heard: 'hi', meant: 'high' }] },
    }),
  );
  const layout = await page.evaluate(() => {
    const card = document.querySelector('#root > .card');
    const para = card.querySelector('.card-text');
    return {
      tabIndex: card.tabIndex,
      drag: ['.card', '.card-text', '.card-hint', '.card-note'].map((s) => document.querySelector(s).hasAttribute('data-drag-region')),
      text: para.textContent,
      injected: para.querySelectorAll('i').length,
      segments: [...para.childNodes].map((n) => (n.nodeType === 3 ? ['', n.data] : [`${n.localName}.${n.className}`, n.textContent])),
    };
  });
  assert.equal(layout.tabIndex, -1);
  assert.deepEqual(layout.drag, [true, true, true, true]);
  assert.equal(layout.text, text);
  assert.equal(layout.injected, 0);
  // The second fixed span overlaps the first and shows as ordinary text.
  assert.deepEqual(layout.segments, [
    ['span.card-word', 'Tom'], ['', ' '], ['span.card-word', '<i>said</i>'], ['', ' '],
    ['span.card-word', '😀'], ['', ' '], ['span.card-word fixed', 'hi'], ['', '  '], ['span.card-word', 'there'],
  ]);
  assert.equal(await focused(page), 'div.card');

  const shown = async () => ({
    hint: await texts(page, '.card-hint'),
    notes: await texts(page, '.card-note'),
    asks: await texts(page, '.card-fixline'),
    buttons: await page.locator('.card-buttons button').evaluateAll((bs) => bs.map((b) => `${b.className}:${b.textContent || b.getAttribute('aria-label')}:${b.title}`)),
  });
  // Offline: no remember-question.
  assert.deepEqual(await shown(), {
    hint: ['Click a word to fix it'],
    notes: ['Part of this was already typed.', 'Relay offline — copy instead.'],
    asks: [],
    buttons: ['card-icon:Edit:Edit', 'card-text-button:Close:', 'card-primary:Copy:'],
  });

  await desktop.emit('language-changed', { choice: 'ko', lang: 'ko' });
  await ctl.input({ kind: 'relay_online' });
  assert.deepEqual(await shown(), {
    hint: ['고칠 단어를 클릭하세요'],
    notes: ['일부는 이미 입력됐어요.'],
    asks: ['hi → high(으)로 바꿨어요. 기억할까요?기억하기아니요'],
    buttons: ['card-icon:수정:수정', 'card-text-button:닫기:', 'card-primary:복사:'],
  });
  await ctl.input({ kind: 'relay_offline' });
  assert.deepEqual((await shown()).notes, ['일부는 이미 입력됐어요.', '서버가 꺼져 있어요. 복사해서 쓰세요.']);
  await desktop.emit('language-changed', { choice: 'en', lang: 'en' });
  assert.deepEqual((await shown()).notes, ['Part of this was already typed.', 'Relay offline — copy instead.']);
  assert.deepEqual(desktop.errors, []);
});

test('card keys and buttons: Enter copies, Escape closes or cancels the edit, E edits, Shift+Enter is a new line', async () => {
  const { page, ctl } = await openCard(reviewing());
  const pressE = (key) =>
    page.evaluate((k) => document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: k, code: 'KeyE', bubbles: true, cancelable: true })), key);
  const edits = (typed) => [...typed].map((_, i) => ({ kind: 'edit', text: typed.slice(0, i + 1) }));

  await page.keyboard.press('Enter');
  await ctl.take(page, [{ kind: 'key', key: 'Enter' }]);
  assert.equal(ctl.state.copies, 1);
  await page.keyboard.press('x');
  await page.keyboard.press('Escape');
  await ctl.check(page, [{ kind: 'key', key: 'Escape' }]); // not reduced: it would close the card
  await pressE('у'); // the physical E key on another layout
  await ctl.take(page, [{ kind: 'key', key: 'e' }]);

  // The edit box takes the focus with the text; every change is sent, no card key.
  assert.equal(await focused(page), 'textarea.card-edit');
  const box = page.locator('.card-edit');
  assert.equal(await box.getAttribute('aria-label'), 'Edit text');
  assert.equal(await box.inputValue(), 'we red it');
  await page.keyboard.press('Control+A');
  await page.keyboard.type('we read. it e');
  await page.keyboard.press('Shift+Enter');
  // The drafts come back one by one behind the typing; the box keeps what was typed.
  await ctl.take(page, edits('we read. it e\n'));
  assert.equal(await box.inputValue(), 'we read. it e\n');

  // Enter commits the draft and copies; one word changed offers a remember-question.
  await page.keyboard.press('Enter');
  await ctl.take(page, [{ kind: 'key', key: 'Enter' }]);
  assert.equal(ctl.state.copies, 2);
  assert.equal(await page.locator('.card-text').textContent(), 'we read. it e\n');
  assert.deepEqual(await texts(page, '.card-fixline span'), ['You changed red → read. Remember it?']);
  assert.equal(await focused(page), 'div.card');

  // Edit again: Escape cancels the edit only.
  await page.keyboard.press('e');
  await ctl.take(page, [{ kind: 'key', key: 'e' }]);
  await page.keyboard.type('ez');
  await page.keyboard.press('Escape');
  await ctl.take(page, [...edits('we read. it e\nez').slice(-2), { kind: 'key', key: 'Escape' }]);
  assert.equal(ctl.state.text, 'we read. it e\n');
  assert.equal(await focused(page), 'div.card');

  // The buttons of both rows.
  await page.getByRole('button', { name: 'Edit' }).click();
  await ctl.take(page, [{ kind: 'key', key: 'e' }]);
  assert.deepEqual(await texts(page, '.card-buttons button'), ['Copy', 'Cancel edit']);
  await page.getByRole('button', { name: 'Copy' }).click();
  await ctl.take(page, [{ kind: 'copy' }]);
  await page.getByRole('button', { name: 'Edit' }).click();
  await ctl.take(page, [{ kind: 'key', key: 'e' }]);
  await page.getByRole('button', { name: 'Cancel edit' }).click();
  await ctl.take(page, [{ kind: 'key', key: 'Escape' }]);
  // Enter on a focused button is its click, not a second card key.
  await page.locator('.card-primary').focus();
  await page.keyboard.press('Enter');
  await page.locator('.card-text-button').click();
  await ctl.take(page, [{ kind: 'copy' }, { kind: 'key', key: 'Escape' }]);
  assert.equal(ctl.state.phase, 'closed');
  assert.equal(await page.evaluate(() => document.getElementById('root').innerHTML), '');
  assert.deepEqual(desktop.errors, []);
});

test('fixing words: click or select, the fix panel, Escape in it, the fix line, and say-it', async () => {
  // "a 😀 red fox": the emoji is two code units, so "red" is 5..8.
  const { page, ctl } = await openCard(reviewing({ text: 'a 😀 red fox', original: 'a 😀 red fox' }));
  const word = (w) => page.locator('.card-word:not(.fixed)', { hasText: w });
  const panel = page.locator('.fix-panel');

  await word('red').click();
  await ctl.take(page, [{ kind: 'fix_open', span: { start: 5, end: 8 } }]);
  assert.equal(await focused(page), 'input.fix-input');
  assert.equal(await page.locator('.fix-input').inputValue(), 'red');
  assert.equal(await page.locator('.fix-mic').getAttribute('aria-label'), 'Say it');
  // Escape inside the panel closes only the panel; the card takes the focus back.
  await page.keyboard.press('Escape');
  await ctl.take(page, [{ kind: 'fix_close' }]);
  assert.equal(await panel.count(), 0);
  assert.equal(await focused(page), 'div.card');

  // A selection over " red fox" (blanks trimmed) opens one panel; the click that
  // ends it does not also open the word under the pointer.
  await page.evaluate(() => {
    const para = document.querySelector('.card-text');
    const nodes = [...para.childNodes];
    getSelection().setBaseAndExtent(nodes[3], 0, nodes[6].firstChild, 3);
    para.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
  });
  await word('fox').dispatchEvent('click');
  await ctl.take(page, [{ kind: 'fix_open', span: { start: 5, end: 12 } }]);
  await word('fox').dispatchEvent('mousedown');
  await word('fox').dispatchEvent('click');
  await ctl.take(page, [{ kind: 'fix_open', span: { start: 9, end: 12 } }]);

  // A word over 50 code points can be fixed but not remembered.
  await page.locator('.fix-input').fill('😀'.repeat(51));
  assert.deepEqual(await texts(page, '.fix-note'), ['Words can be up to 50 characters.']);
  assert.equal(await page.locator('.fix-mic').isDisabled(), true);
  await page.locator('.fix-input').fill('  box ');
  assert.equal(await page.locator('.fix-note').count(), 0);
  assert.equal(await page.locator('.fix-mic').isDisabled(), false);
  await page.keyboard.press('Enter');
  await ctl.take(page, [{ kind: 'fix_apply', meant: 'box', remember: true }]);
  assert.equal(await page.locator('.card-text').textContent(), 'a 😀 red box');
  assert.deepEqual(await texts(page, '.card-word.fixed'), ['box']);
  assert.equal(await word('box').count(), 0);
  assert.deepEqual(await texts(page, '.card-fixline'), ['Remembering…Undo']);
  await ctl.input({ type: 'term_learned', req_id: 'u#1', ok: true, word_id: 'w1', mishearing_id: null, created: true });
  assert.deepEqual(await texts(page, '.card-fixline'), ['✓ Zuli will hear “fox” as boxOnly hereUndo']);
  await desktop.emit('language-changed', { choice: 'ko', lang: 'ko' });
  assert.deepEqual(await texts(page, '.card-fixline'), ['✓ 이제 “fox”(을)를 box(으)로 알아들어요여기서만되돌리기']);
  await desktop.emit('language-changed', { choice: 'en', lang: 'en' });
  await page.getByRole('button', { name: 'Undo' }).click();
  await ctl.take(page, [{ kind: 'fix_undo' }]);
  assert.equal(await page.locator('.card-text').textContent(), 'a 😀 red fox');
  assert.deepEqual(ctl.state.fix.sent, [{ type: 'term_unlearn', word_id: 'w1', mishearing_id: null, remove_word: true }]);
  assert.deepEqual(await texts(page, '.card-hint'), ['Click a word to fix it']);

  // Say it: waiting, heard, Fix & remember, once more, still misheard.
  await word('red').click();
  await ctl.take(page, [{ kind: 'fix_open', span: { start: 5, end: 8 } }]);
  await page.locator('.fix-input').fill('read');
  await page.locator('.fix-mic').click();
  await ctl.take(page, [{ kind: 'say_start', meant: 'read' }]);
  const say = async () => ({
    line: await page.locator('.fix-say-line').textContent(),
    buttons: await texts(page, '.fix-say button'),
    focus: await focused(page),
  });
  assert.deepEqual(await say(), { line: 'Hold the button on your phone and say “read”.', buttons: ['Cancel'], focus: 'button.' });
  await ctl.input({ type: 'practice_result', utt_id: 'p1', text: 'reed' });
  assert.deepEqual(await say(), { line: 'Zuli heard: reed', buttons: ['Fix & remember', 'Try again'], focus: 'button.fix-primary' });
  assert.equal(await page.locator('.fix-say .fix-input').inputValue(), 'read');
  await page.keyboard.press('Enter'); // on the focused button: its click
  await ctl.take(page, [{ kind: 'say_remember' }]);
  assert.equal(await page.locator('.card-text').textContent(), 'a 😀 read fox');
  assert.deepEqual(await say(), { line: 'Zuli heard: reed', buttons: ['Say it once more'], focus: 'button.fix-primary' });
  await page.getByRole('button', { name: 'Say it once more' }).click();
  await ctl.take(page, [{ kind: 'say_start', meant: 'read' }]);
  await ctl.input({ kind: 'say_timeout', arm: ctl.state.fix.say.arm });
  assert.deepEqual(await say(), { line: 'No press came in 30 seconds.', buttons: ['Try again'], focus: 'button.' });
  await page.getByRole('button', { name: 'Try again' }).click();
  await ctl.take(page, [{ kind: 'say_start', meant: 'read' }]);
  await ctl.input({ type: 'practice_result', utt_id: 'p2', text: 'reed' });
  assert.deepEqual(await say(), { line: 'Still heard reed. Zuli will correct it to read.', buttons: [], focus: 'div.fix-say' });
  await page.keyboard.press('Escape');
  await ctl.take(page, [{ kind: 'fix_close' }]);
  assert.equal(await panel.count(), 0);
  assert.equal(await focused(page), 'div.card');
  // Offline: the pending learns fail with their text, and no Only here.
  await ctl.input({ kind: 'relay_offline' });
  assert.deepEqual(await texts(page, '.card-fixline'), ["Couldn't reach Zuli. Fixed here only.Undo"]);
  assert.deepEqual(desktop.errors, []);
});

test('a word of a mixed-direction text: a button reached by Tab in reading order, opened by click, Enter or Space', async () => {
  // Spans: שלום 0..4, Google 5..11, Chrome 12..18, עולם 19..23.
  const { page, ctl } = await openCard(reviewing({ text: 'שלום Google Chrome עולם', original: 'שלום Google Chrome עולם', lang: 'he' }));
  const words = page.locator('.card-text').getByRole('button');
  assert.deepEqual(await words.allTextContents(), ['שלום', 'Google', 'Chrome', 'עולם']);
  const look = () =>
    page.evaluate(() => {
      const el = document.activeElement;
      const s = getComputedStyle(el);
      return [el.textContent, s.outlineStyle, s.outlineWidth, s.outlineColor, s.backgroundColor];
    });
  const focusedLook = (word) => [word, 'solid', '2px', 'rgb(37, 99, 235)', 'rgb(232, 238, 252)'];
  const escape = async () => {
    await page.keyboard.press('Escape');
    await ctl.take(page, [{ kind: 'fix_close' }]);
    assert.equal(await focused(page), 'div.card');
  };

  // A mouse selection first: the keys afterwards still open the word they are on.
  await page.evaluate(() => {
    const para = document.querySelector('.card-text');
    getSelection().setBaseAndExtent(para.childNodes[2].firstChild, 0, para.childNodes[4].firstChild, 6);
    para.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
  });
  await ctl.take(page, [{ kind: 'fix_open', span: { start: 5, end: 18 } }]);
  await escape();

  const cases = [
    { tabs: 1, key: 'Enter', word: 'שלום', span: { start: 0, end: 4 } },
    { tabs: 2, key: 'Enter', word: 'Google', span: { start: 5, end: 11 } },
    { tabs: 3, key: 'Space', word: 'Chrome', span: { start: 12, end: 18 } },
  ];
  for (const c of cases) {
    for (let i = 0; i < c.tabs; i++) await page.keyboard.press('Tab');
    assert.deepEqual(await look(), focusedLook(c.word), c.word);
    // The key opens the word and is no card key (Enter would copy).
    await page.keyboard.press(c.key);
    await ctl.take(page, [{ kind: 'fix_open', span: c.span }]);
    assert.equal(await page.locator('.fix-input').inputValue(), c.word);
    await escape();
  }

  await words.filter({ hasText: 'עולם' }).hover();
  assert.equal(await words.filter({ hasText: 'עולם' }).evaluate((el) => getComputedStyle(el).backgroundColor), 'rgb(232, 238, 252)');
  await page.getByRole('button', { name: 'Chrome' }).click();
  await ctl.take(page, [{ kind: 'fix_open', span: { start: 12, end: 18 } }]);
  assert.equal(await focused(page), 'input.fix-input');
  assert.deepEqual(desktop.errors, []);
});

test('dragging the mouse across words selects the phrase; a drag on the card moves the window', async () => {
  // "a 😀 red fox jumps": the emoji is two code units, so "red" is 5..8.
  const { page, ctl } = await openCard(reviewing({ text: 'a 😀 red fox jumps', original: 'a 😀 red fox jumps' }));
  const word = (w) => page.locator('.card-word', { hasText: w });
  // Presses at `from` of the first word's width, moves in steps to `to` of the
  // last word's, and releases there; answers the selection seen before the release.
  const drag = async (first, from, last, to) => {
    const a = await word(first).boundingBox();
    const b = await word(last).boundingBox();
    await page.mouse.move(a.x + from * a.width, a.y + a.height / 2);
    await page.mouse.down();
    await page.mouse.move(b.x + to * b.width, b.y + b.height / 2, { steps: 6 });
    const selected = await page.evaluate(() => String(getSelection()));
    await page.mouse.up();
    return selected;
  };

  const cases = [
    { what: 'two words, left to right', first: 'red', from: 0.1, last: 'fox', to: 0.9, span: { start: 5, end: 12 }, text: 'red fox' },
    { what: 'three words from the emoji, right to left', first: 'fox', from: 0.9, last: '😀', to: 0.1, span: { start: 2, end: 12 }, text: '😀 red fox' },
  ];
  for (const c of cases) {
    assert.equal(await drag(c.first, c.from, c.last, c.to), c.text, c.what);
    await ctl.take(page, [{ kind: 'fix_open', span: c.span }]);
    assert.equal(await page.locator('.fix-input').inputValue(), c.text, c.what);
    assert.equal(await focused(page), 'input.fix-input', c.what);
    await page.keyboard.press('Escape');
    await ctl.take(page, [{ kind: 'fix_close' }]);
  }
  assert.equal(desktop.drags.length, 0, 'a drag over the words does not move the window');

  // A click after a selection opens only the clicked word, not the old selection.
  await word('jumps').click();
  await ctl.take(page, [{ kind: 'fix_open', span: { start: 13, end: 18 } }]);
  await page.locator('.fix-input').fill('jump');
  await page.locator('.fix-primary').click();
  await ctl.take(page, [{ kind: 'fix_apply', meant: 'jump', remember: true }]);

  // A drag may start on a fixed word too: from the start of the fixed "jump"
  // back to "red" the span only borders the fixed word and is taken.
  assert.deepEqual(await texts(page, '.card-word.fixed'), ['jump']);
  assert.equal(await drag('jump', 0.05, 'red', 0.1), 'red fox ');
  await ctl.take(page, [{ kind: 'fix_open', span: { start: 5, end: 12 } }]);
  assert.equal(await page.locator('.fix-input').inputValue(), 'red fox');
  await page.keyboard.press('Escape');
  await ctl.take(page, [{ kind: 'fix_close' }]);

  // A drag that starts on the card's empty area moves the window and selects nothing.
  const card = await page.locator('.card').boundingBox();
  await page.mouse.move(card.x + 4, card.y + 4);
  await page.mouse.down();
  await page.mouse.move(card.x + 60, card.y + 30, { steps: 4 });
  await page.mouse.up();
  await desktop.waitFor(() => desktop.drags.length === 1, 'a window drag');
  await roundTrip(page);
  assert.deepEqual(desktop.drags, [{ label: 'card' }]);
  assert.equal(cardEvents().length, 8);
  assert.deepEqual(desktop.errors, []);
});
