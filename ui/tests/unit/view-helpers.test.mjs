// The pure helpers of the small views: the computer-name field's limit and
// trimming, the approval date, and the rows of the timings table.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { approvalDate } from '../../src/views/approval_date.js';
import { pairedHintKey } from '../../src/views/paired_hint.js';
import { NAME_LIMIT, limitName, trimName } from '../../src/views/name_field.js';
import { SHOWN_ROWS, TIMING_COLUMNS, latestEntries, timingCell, timingRow } from '../../src/views/timing_rows.js';

test('the name field keeps the first 40 code points', () => {
  const a40 = 'a'.repeat(40);
  const cases = [
    ['', ''],
    ['Desk', 'Desk'],
    [a40, a40],
    [`${a40}b`, a40],
    // Astral characters count once each and are never split.
    ['😀'.repeat(41), '😀'.repeat(40)],
    [`${'x'.repeat(39)}😀😀`, `${'x'.repeat(39)}😀`],
    // Spaces count too; trimming comes only when the name is sent.
    [`  ${'n'.repeat(40)}`, `  ${'n'.repeat(38)}`],
  ];
  assert.equal(NAME_LIMIT, 40);
  for (const [input, kept] of cases) assert.equal(limitName(input), kept, JSON.stringify(input));
});

test('the sent name is trimmed of Unicode white space at both ends only', () => {
  const cases = [
    ['  Office PC  ', 'Office PC'],
    ['   ', ''],
    ['\t\n\u00a0\u3000', ''],
    ['\u0085Desk\u2028', 'Desk'], // NEL and the line separator are white space
    ['a  b', 'a  b'],
    ['\ufeffDesk', '\ufeffDesk'], // a byte-order mark is not white space
  ];
  for (const [input, sent] of cases) assert.equal(trimName(input), sent, JSON.stringify(input));
});

test('approval dates in the medium style of each language', () => {
  const noonUtc = 1_700_049_600; // 2023-11-15 12:00 UTC
  assert.equal(approvalDate(noonUtc, 'en', 'UTC'), 'Nov 15, 2023');
  assert.equal(approvalDate(noonUtc, 'ko', 'UTC'), '2023. 11. 15.');
  assert.equal(approvalDate(0, 'en', 'UTC'), 'Jan 1, 1970');
  for (const bad of [undefined, null, '1700049600', Number.NaN, 1e300]) {
    assert.equal(approvalDate(bad, 'en', 'UTC'), '', String(bad));
  }
});

test('timing entries: the last 20, newest first', () => {
  const list = Array.from({ length: 25 }, (_, i) => ({ utt_id: `u${i + 1}` }));
  const shown = latestEntries(list).map((entry) => entry.utt_id);
  assert.equal(SHOWN_ROWS, 20);
  assert.deepEqual(shown, Array.from({ length: 20 }, (_, i) => `u${25 - i}`));
  assert.deepEqual(list[0].utt_id, 'u1', 'the answered list is left as it was');
  assert.deepEqual(latestEntries([{ utt_id: 'a' }, { utt_id: 'b' }]), [{ utt_id: 'b' }, { utt_id: 'a' }]);
  for (const notList of [null, {}, 'x', undefined]) assert.deepEqual(latestEntries(notList), []);
});

test('timing cells: seconds as whole milliseconds, anything but a number empty', () => {
  const cases = [
    [0.0456, '46 ms'],
    [0, '0 ms'],
    [1.2344, '1234 ms'],
    [0.0005, '1 ms'],
    [-0.0002, '0 ms'],
    [12, '12000 ms'],
    ['0.5', ''],
    ['', ''],
    [null, ''],
    [undefined, ''],
    [true, ''],
    [[0.1], ''],
    [{ valueOf: () => 1 }, ''],
  ];
  for (const [value, cell] of cases) assert.equal(timingCell(value), cell, String(JSON.stringify(value)));
});

test('a timing row: the short id, then the eleven columns in order', () => {
  const entry = { utt_id: 'utt-2024-abcdef', asr_open: 0.0456, inserted: '0.9', release: 0.5 };
  const row = timingRow(entry);
  assert.equal(row.length, 1 + TIMING_COLUMNS.length);
  assert.equal(TIMING_COLUMNS.length, 11);
  assert.deepEqual(row, ['abcdef', '', '46 ms', '', '', '', '', '500 ms', '', '', '', '']);
  const ids = [
    ['abc', 'abc'],
    ['abcdef', 'abcdef'],
    ['xabcdefg', 'bcdefg'],
    ['<b>x</b>', '>x</b>'],
    [123456789, '456789'],
    [undefined, ''],
    [{}, ''],
  ];
  for (const [id, shown] of ids) assert.equal(timingRow({ utt_id: id })[0], shown, String(id));
  assert.deepEqual(timingRow(null), ['', ...TIMING_COLUMNS.map(() => '')]);
  // Inherited members are not timings.
  assert.equal(timingRow(Object.create({ asr_open: 1 }))[2], '');
});

test('the paired page hint follows the user agent', () => {
  const cases = [
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15', 'pairedHiddenMac'],
    ['something MAC-like', 'pairedHiddenMac'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120.0', 'pairedHiddenWin'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 'pairedHiddenWin'],
    ['', 'pairedHiddenWin'],
    [undefined, 'pairedHiddenWin'],
  ];
  for (const [agent, key] of cases) assert.equal(pairedHintKey(agent), key, String(agent));
});
